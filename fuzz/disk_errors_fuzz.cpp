// Receives (single and batch) and a capture in the simulated world on a disk that
// fails as the input says: up to three host calls of the file layer (a make, a
// write, a sync of a file or a directory, a rename), each from its nth time on or
// that time only, fail with ENOSPC, EIO or EDQUOT, or a write goes in only in part.
// A CTL-X or an ending signal may come at a chosen moment. A stream received
// straight through the file layer, as the streaming protocols receive, may be
// interrupted, kept as a partial file and resumed on the same disk.
//
// What must hold after every run: a received file stands under its name whole or
// not at all, except after "DISK FULL, SAVING PARTIAL FILE", where it is a prefix
// of what was sent in whole records; a capture file holds what was captured (or a
// prefix in whole records after the same message); and no pending file is left
// once the program no longer receives. A stream's name holds the whole file with the
// sender's time once its close said so, else nothing or exactly the bytes the disk
// took. Anything else aborts the run as a finding.
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "files/bdos.h"
#include "files/disk_faults.h"
#include "files/failing_disk.h"
#include "fuzz_input.h"
#include "sim/xmodem_peer.h"

namespace {

using namespace vandro;
using namespace std::chrono_literals;
using bdos::DiskCall;

constexpr int kDiskCalls = 5;
const int kErrors[] = {ENOSPC, EIO, EDQUOT};
const std::string kDiskFull = "++ DISK FULL, SAVING PARTIAL FILE ++";
const std::string kOldContents = "old\n";  // never whole records: no receive makes it

class FuzzedDisk final : public bdos::DiskFaults {
public:
    struct Fault {
        DiskCall call;
        int nth;
        int error;
        bool onlyThatOne;
        size_t shortBytes;  // 0: the write fails; else it puts this many bytes
    };
    explicit FuzzedDisk(std::vector<Fault> faults) : faults_(std::move(faults)) { bdos::setDiskFaults(this); }
    ~FuzzedDisk() override { bdos::setDiskFaults(nullptr); }
    FuzzedDisk(const FuzzedDisk&) = delete;
    FuzzedDisk& operator=(const FuzzedDisk&) = delete;

    int before(DiskCall call, size_t& bytes) override {
        const int n = ++counts_[static_cast<int>(call)];
        for (const Fault& f : faults_) {
            if (f.call != call || n < f.nth || (f.onlyThatOne && n > f.nth)) continue;
            if (f.shortBytes != 0 && call == DiskCall::write && n == f.nth) {
                bytes = std::min(bytes, f.shortBytes);
                return 0;
            }
            return f.error;
        }
        return 0;
    }

private:
    std::vector<Fault> faults_;
    int counts_[kDiskCalls] = {};
};

std::vector<FuzzedDisk::Fault> faultsFrom(fuzz::Input& in) {
    std::vector<FuzzedDisk::Fault> faults;
    const int count = in.byte() % 4;
    for (int i = 0; i < count; ++i) {
        const uint8_t call = in.byte();
        const int nth = 1 + in.byte();
        const uint8_t how = in.byte();
        const size_t shortBytes = how & 0x80 ? 1 + size_t{in.byte()} * 4 : 0;
        faults.push_back(
            {static_cast<DiskCall>(call % kDiskCalls), nth, kErrors[how % 3], (how & 0x40) != 0, shortBytes});
    }
    return faults;
}

bool contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// The file as a sender of 128-byte or of 1K blocks delivers it.
std::string padded(const std::string& data, bool longBlocks) {
    const size_t block = longBlocks ? 1024 : 128;
    return data + std::string((block - data.size() % block) % block, '\x1A');
}

// Whole, absent, or after the message a prefix of it in whole records.
void checkReceived(const std::optional<std::string>& file, const std::string& whole, const std::string& screen) {
    if (!file) return;
    if (*file == whole) return;
    if (contains(screen, kDiskFull) && file->size() % 128 == 0 && whole.compare(0, file->size(), *file) == 0) return;
    std::abort();
}

// No pending file once the program has let go of the file it received.
void checkNoPending(sim::World& w) {
    const size_t allowed = w.program().transfer.receiveFileCreated ? 1 : 0;
    if (test::pendingFilesIn(w.drivePath('A')).size() > allowed) std::abort();
}

void singleReceive(fuzz::Input& in, sim::World& w, bool existing) {
    const std::string data = in.bytes(in.word() % 8192);
    const uint8_t flags = in.byte();
    sim::XmodemSender sender(w.remote, data);
    sender.checksumOnly = flags & 1;
    if (flags & 2) sender.longBlock = [](int) { return true; };
    if (existing) {
        w.writeFile('A', "IN.BIN", kOldContents);
        w.keysAfter("(Y/N): ", "y");
    }
    fuzz::runBounded(w, {"R", "IN.BIN"});
    const std::string screen = w.screen();
    const auto file = w.readFile('A', "IN.BIN");
    // The old file goes with the Y, before anything is received.
    if (file == kOldContents && contains(screen, "(Y/N): \x07Y")) std::abort();
    const std::string whole = padded(data, flags & 2);
    if (file != kOldContents) checkReceived(file, whole, screen);
    if (contains(screen, "[Transfer completed]") && file != whole) std::abort();
    checkNoPending(w);
}

void batchReceive(fuzz::Input& in, sim::World& w) {
    std::vector<sim::BatchSender::File> files;
    const int count = 1 + in.byte() % 3;
    for (int i = 0; i < count; ++i)
        files.push_back({sim::fcbName("F" + std::to_string(i) + ".DAT"), in.bytes(in.word() % 4096)});
    sim::BatchSender sender(w.remote, files);
    fuzz::runBounded(w, {"RB"});
    const std::string screen = w.screen();
    for (int i = 0; i < count; ++i)
        checkReceived(w.readFile('A', "F" + std::to_string(i) + ".DAT"),
                      padded(files[static_cast<size_t>(i)].data, false), screen);
    checkNoPending(w);
}

// Lines of printable text, CR LF ended: every byte is shown and captured unchanged.
std::string captureText(size_t length, uint8_t seed) {
    std::string text;
    for (size_t line = 0; text.size() < length; ++line) {
        std::string l = std::to_string(line * 131 + seed) + " captured on a failing disk";
        l.resize(30, '.');
        text += l + "\r\n";
    }
    text.resize(length);
    return text;
}

void capture(fuzz::Input& in, sim::World& w) {
    const std::string text = captureText(in.word() % 40000, in.byte());
    w.keys("\x19");
    w.remote.sendAt(1s, text);
    w.keysAt(60s, "\x05");
    w.keysAfter("COMMAND: ", "WRT\r");
    fuzz::runBounded(w, {"T", "CAP.TXT"});
    const std::string screen = w.screen();
    const auto file = w.readFile('A', "CAP.TXT");
    if (file && !file->empty()) {
        if (file->size() % 128 != 0) std::abort();
        // What was captured up to the end mark (an ending signal may save a part of
        // the text), or after a full disk the whole records written before it.
        const size_t mark = file->find('\x1A');
        const size_t captured = mark == std::string::npos ? file->size() : mark;
        if (captured > text.size() || text.compare(0, captured, *file, 0, captured) != 0) std::abort();
        if (mark == std::string::npos && !contains(screen, kDiskFull)) std::abort();
        if (mark != std::string::npos && file->size() != (mark + 1 + 127) / 128 * 128) std::abort();
    }
    if (!test::pendingFilesIn(w.drivePath('A')).empty()) std::abort();
}

constexpr int64_t kSenderTime = 1577934245;

int64_t modifiedOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) std::abort();
    return st.st_mtim.tv_sec;
}

// A stream's receive: the bytes the disk took (the pieces that went in whole), up to
// `stop`, in pieces the input sizes; false when a piece would not go.
bool writeStream(fuzz::Input& in, Bdos& bdos, uint8_t* fcb, const std::string& data, size_t stop, size_t& taken) {
    while (taken < stop) {
        const size_t piece = std::min<size_t>(1 + size_t{in.byte()} * 16, stop - taken);
        const auto result = bdos.writeStreamBytes(fcb, reinterpret_cast<const uint8_t*>(data.data()) + taken, piece);
        if (result != Bdos::ok) return false;
        taken += piece;
    }
    return true;
}

// After a close or a keep that failed: the name holds exactly what was taken, or nothing.
void checkTaken(const std::optional<std::string>& file, const std::string& data, size_t taken) {
    if (file && *file != data.substr(0, taken)) std::abort();
}

void streamReceive(fuzz::Input& in, sim::World& w) {
    const std::string data = in.bytes(in.word() % 8192);
    const uint8_t how = in.byte();
    const size_t interruptAt = how & 1 ? in.word() % (data.size() + 1) : data.size();
    const std::string path = w.drivePath('A') + "/IN.BIN";
    std::array<uint8_t, fcb::size> fcb{0, 'I', 'N', ' ', ' ', ' ', ' ', ' ', ' ', 'B', 'I', 'N'};
    Bdos bdos;
    bdos.mapDrive(0, w.drivePath('A'));
    if (bdos.makePendingFile(fcb.data()) != Bdos::ok) {
        if (w.readFile('A', "IN.BIN")) std::abort();
        return;
    }
    size_t taken = 0;
    bool whole = writeStream(in, bdos, fcb.data(), data, interruptAt, taken) && taken == data.size();
    for (int round = 0; round < 2; ++round) {
        if (whole) {
            const bool closed = bdos.closeStream(fcb.data(), kSenderTime) == Bdos::ok;
            const auto file = w.readFile('A', "IN.BIN");
            if (closed && (file != data || modifiedOf(path) != kSenderTime)) std::abort();
            checkTaken(file, data, taken);
            break;
        }
        // Interrupted: the part is kept to be resumed, or let go.
        if (!(how & 2) || bdos.keepPartial(fcb.data()) != Bdos::ok) {
            checkTaken(w.readFile('A', "IN.BIN"), data, taken);
            break;
        }
        if (w.readFile('A', "IN.BIN") != data.substr(0, taken)) std::abort();
        if (!(how & 4)) break;
        const auto length = bdos.openForResume(fcb.data());
        if (!length) break;
        if (*length != taken) std::abort();
        whole = writeStream(in, bdos, fcb.data(), data, data.size(), taken);
    }
    bdos.abandonPendingFile(fcb.data());
    bdos.resetDiskSystem();
    if (!test::pendingFilesIn(w.drivePath('A')).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    sim::World w;
    w.endOfInputWhenDone();
    const uint8_t mode = in.byte();
    const uint8_t when = in.byte();
    switch (mode >> 3 & 3) {
        case 1: w.keysAt(fuzz::pause(when), "\x18"); break;
        case 2: w.endingSignalAt(fuzz::pause(when), SIGTERM); break;
        default: break;
    }
    w.config().set_transferBufferRecords(in.byte());
    FuzzedDisk disk(faultsFrom(in));
    switch (mode & 3) {
        case 0: singleReceive(in, w, mode & 4); break;
        case 1: batchReceive(in, w); break;
        case 2: capture(in, w); break;
        default: streamReceive(in, w); break;
    }
    return 0;
}
