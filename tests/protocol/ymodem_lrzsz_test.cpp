// Our engines against the real lrzsz programs on a raw pty, both ways.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "port_fixture.h"
#include "protocol/ymodem.h"

namespace vandro::protocol::test {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, MemoryFile>>;

bool havePeers() { return system("command -v sb rb sx rx sz >/dev/null 2>&1") == 0; }

// A fresh temporary directory, removed with all it holds at the end of its scope. A copy would
// remove the same path a second time, so copying is ruled out.
class Directory {
public:
    Directory() {
        std::string pattern = (fs::temp_directory_path() / "vandro-ymodem-XXXXXX").string();
        // mkdtemp puts the real name over the X's in place, so path is set only afterwards.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Directory() { fs::remove_all(path); }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    void put(const std::string& name, const MemoryFile& file) const {
        // The unnamed stream is closed at the end of this statement. The time must be set after
        // that, since a later write would change it again.
        std::ofstream(path / name, std::ios::binary) << file.data;
        if (!file.modified) return;
        const timespec times[2] = {{*file.modified, 0}, {*file.modified, 0}};
        utimensat(AT_FDCWD, (path / name).c_str(), times, 0);
    }
    MemoryFile get(const std::string& name) const {
        std::ostringstream data;
        // Inserting an empty file sets the fail bit on data, but str() still gives the empty
        // string that is wanted.
        data << std::ifstream(path / name, std::ios::binary).rdbuf();
        struct stat info {};
        // A file that is not there comes back empty and without a time, so a comparison fails
        // rather than the test throwing.
        if (stat((path / name).c_str(), &info) != 0) return {};
        return {data.str(), info.st_mtime};
    }

    fs::path path;
};

// The peer with its pty's far end held open here as well: a peer that exits right
// after its last answer must not take that answer with it.
struct Peer {
    Peer(const std::vector<std::string>& argv, const Directory& directory) : process(argv, directory.path) {
        // Opened before takeMaster hands the descriptor on, as ptsname needs it. O_NOCTTY keeps
        // the pty from becoming the test's own controlling terminal.
        held = open(ptsname(process.master), O_RDWR | O_NOCTTY);
        port = std::make_unique<FdPort>(process.takeMaster());
    }
    ~Peer() {
        // This runs before the members go: then the port is destroyed, and the process last.
        if (held >= 0) close(held);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    PeerProcess process;
    int held = -1;
    std::unique_ptr<FdPort> port;
};

// The i / 509 term breaks the 256-byte period, so that two 1K blocks in a row differ: byte 1024 is
// 2 above byte 0.
std::string pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed * 7 + i / 509) & 0xFF);
    return data;
}

std::string everyByte() {
    std::string data;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(round % 2 ? 255 - b : b));
    return data;
}

// Each file has a time, since one read back from disk has one too and the two are compared.
// TAIL.BIN is 1024 + 129 bytes, which leaves a tail of two short blocks.
Files batch() {
    return {{"EMPTY.DAT", {"", 1500000000}},
            {"K1.BIN", {pattern(1024, 1), 1577934245}},
            {"K1PLUS.BIN", {pattern(1025, 2), 1600000000}},
            {"BYTES.BIN", {everyByte(), 1234567890}},
            {"TAIL.BIN", {pattern(1153, 3), 1650000000}},
            {"BIG.BIN", {pattern(300000, 4), 1700000000}}};
}

std::vector<std::string> withNames(std::vector<std::string> argv, const Files& files) {
    for (const auto& [name, file] : files) argv.push_back(name);
    return argv;
}

std::string said(const RecordingView& view) {
    std::string text;
    for (const auto& notice : view.notices) text += notice + " | ";
    return text;
}

TEST(YmodemLrzsz, OurReceiverTakesWhatTheirSendersSend) {
    if (!havePeers()) GTEST_SKIP() << "lrzsz is not installed";
    struct Case {
        std::vector<std::string> sender;
        bool streaming;
    };
    const Case cases[] = {
        {{"sb"}, false},
        {{"sb", "-k"}, false},
        {{"sb"}, true},
        {{"sz"}, false},  // a ZMODEM sender that gives in to our 'C'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender.size() > 1 ? c.sender[0] + " " + c.sender[1] : c.sender[0]);
        SCOPED_TRACE(c.streaming ? "G" : "C");
        Directory directory;
        const Files files = batch();
        for (const auto& [name, file] : files) directory.put(name, file);
        // The files must be on disk first, as the peer starts here. Declared after the directory,
        // it is also destroyed before the directory is removed.
        Peer peer(withNames(c.sender, files), directory);
        MemorySink sink;
        RecordingView view;
        EXPECT_EQ(ymodemReceive(*peer.port, sink, view, {c.streaming, {}}), Outcome::completed) << said(view);
        // Our own outcome is only half the proof: their sender must be content with the ending
        // too.
        EXPECT_EQ(peer.process.wait(), 0);
        ASSERT_EQ(sink.completed.size(), files.size());
        for (const auto& [name, file] : files) {
            ASSERT_TRUE(sink.files.count(name)) << name;
            EXPECT_EQ(sink.files[name].data.size(), file.data.size()) << name;
            EXPECT_TRUE(sink.files[name].data == file.data) << name;
            EXPECT_EQ(sink.files[name].modified, file.modified) << name;
        }
    }
}

TEST(YmodemLrzsz, TheirReceiverTakesWhatOurSenderSends) {
    if (!havePeers()) GTEST_SKIP() << "lrzsz is not installed";
    Directory directory;
    const Files files = batch();
    Peer peer({"rb"}, directory);
    MemorySource source(files);
    RecordingView view;
    EXPECT_EQ(ymodemSend(*peer.port, source, view), Outcome::completed) << said(view);
    // Only after the peer has exited are its files sure to be written and their times set.
    EXPECT_EQ(peer.process.wait(), 0);
    EXPECT_EQ(source.ends, std::vector<FileEnd>(files.size(), FileEnd::taken));
    for (const auto& [name, file] : files) {
        // The upper-case drive name stays as it is: the mode says it is meant so.
        const MemoryFile got = directory.get(name);
        EXPECT_EQ(got.data.size(), file.data.size()) << name;
        EXPECT_TRUE(got.data == file.data) << name;
        EXPECT_EQ(got.modified, file.modified) << name;
    }
}

TEST(YmodemLrzsz, AFileTheirReceiverRefusesEndsTheBatchAsItsCancel) {
    if (!havePeers()) GTEST_SKIP() << "lrzsz is not installed";
    Directory directory;
    directory.put("THERE.TXT", {"already here", std::nullopt});
    Peer peer({"rb"}, directory);
    MemorySource source({{"FIRST.TXT", {"first", 1}}, {"THERE.TXT", {"new", 2}}, {"LAST.TXT", {"last", 3}}});
    RecordingView view;
    EXPECT_EQ(ymodemSend(*peer.port, source, view), Outcome::cancelledByRemote) << said(view);
    peer.process.wait();
    // Two ends for three files: the cancel ends the batch before LAST.TXT is begun, so nothing is
    // recorded for it.
    EXPECT_EQ(source.ends, (std::vector<FileEnd>{FileEnd::taken, FileEnd::declined}));
    EXPECT_EQ(directory.get("FIRST.TXT").data, "first");
    EXPECT_EQ(directory.get("THERE.TXT").data, "already here");
}

// CTL-X hard on a block: their receiver reads the block, answers it and drops what it
// had read ahead before it waits for the next, our cancel with it. It must still end
// at once, not after its retries.
TEST(YmodemLrzsz, OurCancelRightAfterABlockStillEndsTheirReceiver) {
    if (!havePeers()) GTEST_SKIP() << "lrzsz is not installed";
    Directory directory;
    Peer peer({"rb"}, directory);
    MemorySource source({{"BIG.BIN", {pattern(64 * 1024, 5), 1}}});
    RecordingView view;
    // The cancel is asked for as the third data block goes out, before its answer.
    peer.port->rewrite = [&peer](std::string& sent) {
        // A 1K block starts with STX and its number, and data blocks count from 1. The hook only
        // looks at the bytes and leaves them as they are. 64 blocks do not wrap the number, so 3
        // comes up for one block only.
        if (sent.size() > 3 && sent[0] == '\x02' && sent[1] == '\x03') peer.port->interrupt = Interruption::userCancel;
    };
    EXPECT_EQ(ymodemSend(*peer.port, source, view), Outcome::cancelledByUser) << said(view);
    EXPECT_EQ(source.ends, std::vector<FileEnd>{FileEnd::unsent});
    // The wait is bounded, and -1 means the peer was still running at its end. Any other nonzero
    // status shows that it stopped and knew the transfer had failed.
    const int status = peer.process.wait(5);
    EXPECT_NE(status, -1) << "rb did not hear the cancel";
    EXPECT_NE(status, 0);
}

TEST(YmodemLrzsz, OurXmodem1kSenderSuitsTheirReceiverInBothChecks) {
    if (!havePeers()) GTEST_SKIP() << "lrzsz is not installed";
    // XMODEM carries no size: the receiver keeps the last block's padding.
    for (const bool crc : {true, false}) {
        SCOPED_TRACE(crc ? "CRC" : "checksum");
        for (const size_t size : {size_t{1025}, size_t{100000}}) {
            Directory directory;
            std::vector<std::string> argv{"rx"};
            // Only the peer is told which check to use; our sender gets no option and has to
            // follow what the receiver asks for.
            if (crc) argv.push_back("-c");
            // XMODEM carries no name either, so the receiver is given one here.
            argv.push_back("OUT");
            Peer peer(argv, directory);
            const std::string data = pattern(size, 5);
            MemorySource source({{"OUT", {data, std::nullopt}}});
            RecordingView view;
            EXPECT_EQ(xmodem1kSend(*peer.port, source, view), Outcome::completed) << said(view);
            EXPECT_EQ(peer.process.wait(), 0);
            const std::string got = directory.get("OUT").data;
            // Rounded up to 128, not to 1024: 1025 becomes 1152 and 100000 becomes 100096, so the
            // tail must have gone in short blocks.
            ASSERT_EQ(got.size(), (size + 127) / 128 * 128) << size;
            EXPECT_TRUE(got.compare(0, size, data) == 0) << size;
            // From the end of the data on, there may be nothing but the padding byte 0x1a.
            EXPECT_EQ(got.find_first_not_of('\x1a', size), std::string::npos) << size;
        }
    }
}

}  // namespace
}  // namespace vandro::protocol::test
