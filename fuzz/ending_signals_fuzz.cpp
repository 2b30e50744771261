// Ending signals (SIGTERM, SIGHUP, SIGQUIT) at moments the input chooses, in the
// middle of what the program does with the line: a receive (single or batch), a send
// (single or batch), a capture, a dial. Whenever the signal comes, the program
// leaves through its exit path with the signal's status, an open capture is saved
// with everything captured, a file received whole stays as it came, and no
// unfinished received file is left, under its name or any other: the drive holds the
// files it had and the ones that came whole. A second signal may come while the
// program leaves.
//
// Input: the scene, the signal, its moment (16 bits, in 10 ms steps, from the first
// second on), a second signal's delay after it (0: none), then the scene's own bytes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>

#include "fuzz_input.h"
#include "modem/dialer_fixture.h"
#include "sim/xmodem_peer.h"

namespace {

using namespace vandro;
using namespace std::chrono_literals;

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

std::string fileBody(size_t size, uint8_t salt) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + salt) ^ (i >> 8));
    return s;
}

std::set<std::string> namesOnDrive(const std::string& path) {
    std::set<std::string> out;
    DIR* dir = opendir(path.c_str());
    if (!dir) std::abort();
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") out.insert(name);
    }
    closedir(dir);
    return out;
}

// The drive holds exactly `files`, each with its bytes.
void checkDrive(sim::World& w, const std::map<std::string, std::string>& files) {
    std::set<std::string> expected;
    for (const auto& [name, bytes] : files) {
        expected.insert(name);
        if (w.readFile('A', name) != bytes) std::abort();
    }
    if (namesOnDrive(w.drivePath('A')) != expected) std::abort();
}

struct Scene {
    sim::World& w;
    fuzz::Input& in;
    std::map<std::string, std::string> before;  // the drive's files before the run
    std::set<int> statuses;                     // the exits the signals allow

    void run(const std::vector<std::string>& words) {
        const auto status = w.run(words);
        if (std::getenv("VANDRO_FUZZ_SHOW"))
            std::fprintf(stderr, "--- screen ---\n%s\n--- status %d at %lld ms ---\n", w.screen().c_str(),
                         status.value_or(-1), static_cast<long long>(w.elapsed().count() / 1000));
        if (!status || !statuses.count(*status)) std::abort();  // not left by its exit path
    }
};

void receiveSingle(Scene& s, const std::vector<std::string>& word) {
    const std::string data = fileBody(s.in.word() % 20000, 1);
    sim::XmodemSender sender(s.w.remote, data);
    sender.replyDelay = fuzz::pause(static_cast<uint8_t>(s.in.byte() % 8));
    sender.checksumOnly = s.in.byte() & 1;
    s.run(word);
    auto files = s.before;
    if (sender.done) files["IN.BIN"] = sim::padToRecords(data);
    checkDrive(s.w, files);
}

void receiveBatch(Scene& s) {
    const std::string first = fileBody(s.in.word() % 6000, 2), second = fileBody(s.in.word() % 6000, 3);
    sim::BatchSender sender(s.w.remote, {{sim::fcbName("FIRST.TXT"), first}, {sim::fcbName("SECOND.DAT"), second}});
    s.run({"RB"});
    auto files = s.before;
    if (sender.filesSent >= 1) files["FIRST.TXT"] = sim::padToRecords(first);
    if (sender.filesSent >= 2) files["SECOND.DAT"] = sim::padToRecords(second);
    checkDrive(s.w, files);
}

void sendSingle(Scene& s) {
    sim::XmodemReceiver receiver(s.w.remote);
    receiver.attach();
    receiver.replyDelay = fuzz::pause(static_cast<uint8_t>(s.in.byte() % 8));
    receiver.sendStartAt(1s, s.in.byte() & 1 ? "C" : std::string(1, static_cast<char>(sim::kNak)));
    s.run({"S", "DATA.BIN"});
    checkDrive(s.w, s.before);
}

void sendBatch(Scene& s) {
    sim::BatchReceiver receiver(s.w.remote);
    receiver.startAt(1s);
    s.run({"SB", "*.*"});
    checkDrive(s.w, s.before);
}

// Printable lines as timed chunks, captured from the start; returns what came
// before `end`.
std::string captureScene(Scene& s, Micros end) {
    s.w.keys("\x19");
    std::string before;
    Micros at = 1s;
    for (int i = 0; i < 8 && !s.in.empty(); ++i) {
        at += fuzz::pause(s.in.byte());
        std::string text = s.in.bytes(s.in.byte() % 200);
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = 'x';
        text += "\r\n";
        s.w.remote.sendAt(at, text);
        if (at < end) before += text;
    }
    return before;
}

void capture(Scene& s, Micros end, bool secondSignal) {
    const std::string captured = captureScene(s, end);
    s.run({"T", "CAPT.TXT"});
    auto files = s.before;
    const auto saved = s.w.readFile('A', "CAPT.TXT");
    if (captured.empty()) {
        checkDrive(s.w, files);
        return;
    }
    // Saved whole, padded to whole records; a second signal during the save may
    // leave it with only what was written by then.
    if (!saved || saved->size() % 128 != 0) std::abort();
    const std::string text = saved->substr(0, saved->find('\x1A'));
    if (secondSignal ? captured.compare(0, text.size(), text) != 0 : text != captured) std::abort();
    files["CAPT.TXT"] = *saved;
    checkDrive(s.w, files);
}

class Modem {
public:
    Modem(sim::World& w, fuzz::Input& in) : in_(in) {
        w.remote.onReceive([this](sim::Remote& r, uint8_t b) {
            if (b != '\r') return;
            const uint8_t pause = in_.byte(0x0E);
            const std::string result = in_.counted();
            if (!result.empty()) r.send(result, fuzz::pause(pause));
        });
    }

private:
    fuzz::Input& in_;
};

void dial(Scene& s) {
    sim::putTestLibrary(s.w.config());
    s.w.keys("555\r");
    const std::string answers = s.in.bytes(s.in.byte() % 4);
    for (char a : answers) s.w.keysAfter(sim::kRedialQuestion, std::string(1, a));
    Modem modem(s.w, s.in);
    s.run({"C"});
    checkDrive(s.w, s.before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    sim::World w;
    Scene s{w, in, {{"DATA.BIN", fileBody(900, 9)}, {"KEEP.TXT", "keep\r\n"}}, {}};
    for (const auto& [name, bytes] : s.before) w.writeFile('A', name, bytes);
    const uint8_t scene = in.byte();
    const int signal = kSignals[in.byte() % 3];
    // Off the millisecond grid of the scene's own events, so that no two coincide.
    const Micros end = 1s + std::chrono::milliseconds(10 * in.word()) + 500us;
    w.endingSignalAt(end, signal);
    s.statuses.insert(128 + signal);
    const uint8_t second = in.byte();
    if (second) {
        w.endingSignalAt(end + fuzz::pause(second), kSignals[second % 3]);
        s.statuses.insert(128 + kSignals[second % 3]);
    }
    // The world would end a run that waits for keys with none to come, signal or
    // not: a key long after the signal keeps it waiting. The signal must have ended the
    // program long before the key, and before the limit that comes first.
    w.timeLimit = end + std::chrono::hours(1);
    w.keysAt(w.timeLimit + std::chrono::hours(1), "x");
    try {
        switch (scene % 7) {
            case 0: receiveSingle(s, {"R", "IN.BIN"}); break;
            case 1: receiveSingle(s, {"RQ", "IN.BIN"}); break;
            case 2: receiveBatch(s); break;
            case 3: sendSingle(s); break;
            case 4: sendBatch(s); break;
            case 5: capture(s, end, second != 0); break;
            default: dial(s); break;
        }
    } catch (const sim::RunLimitExceeded&) {
        std::abort();  // still running an hour after the signal
    }
    return 0;
}
