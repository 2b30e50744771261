// The streaming protocols end to end: the real vandro against lrzsz's sz, rz, sb, rb
// and rx on a pty line, against itself, and through the built-in modem. Every file
// arrives whole, with its exact size and its sender's time, or the user is told it
// did not; every transfer ends where the options say.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/transfer_relay.h"

namespace vandro::e2e {
namespace {

const std::string kPrompt = "A>>COMMAND: ";
const std::string kCompleted = "[Transfer completed]\r\n\x07";

std::string fastImage(const TempDir& dir) {
    return writePatchImage(dir, [](ConfigBlock& b) { b.set_clockSpeed(1); });
}

struct TestFile {
    std::string name;  // as the peer names it; the drive's name is its upper case
    std::string data;
    time_t modified;
};

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Every byte value, and the runs a line treats apart: the modem's escape guard, the
// telnet escape, flow control, the cancel, a ZMODEM start inside the data.
std::string everyByteValue() {
    std::string data;
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(b));
        data += "+++" + std::string(40, '+') + "\r+++AT\r" + std::string(300, '\xFF') + "\x11\x13\x91\x93";
        data += std::string(12, '\x18') +
                "rz\r**\x18"
                "B00000000000000\r\x8a\x11" +
                std::string(9, '\x10');
    }
    return data;
}

std::vector<TestFile> severalFiles() {
    return {{"readme.txt", "a text file\r\nof two lines\n", 1577934245},
            {"empty.dat", "", 1500000000},
            {"allbytes.bin", everyByteValue(), 1600000000},
            {"big.bin", randomBytes(1 << 20, 11), 1400000000}};
}

std::vector<std::string> namesOf(const std::vector<TestFile>& files, bool driveNames) {
    std::vector<std::string> names;
    for (const TestFile& f : files) names.push_back(driveNames ? upper(f.name) : f.name);
    return names;
}

void writeFile(const TempDir& dir, const std::string& name, const std::string& data, time_t modified) {
    dir.write(name, data);
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0);
}

void writeFiles(const TempDir& dir, const std::vector<TestFile>& files, bool driveNames) {
    for (const TestFile& f : files) writeFile(dir, driveNames ? upper(f.name) : f.name, f.data, f.modified);
}

time_t modifiedTime(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Each file under its name in `dir`: every byte, the exact size, the sender's time.
void expectArrived(const TempDir& dir, const std::vector<TestFile>& files, bool driveNames, bool timeKept = true) {
    for (const TestFile& f : files) {
        const std::string name = driveNames ? upper(f.name) : f.name;
        SCOPED_TRACE(name);
        const auto got = dir.read(name);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->size(), f.data.size());
        EXPECT_TRUE(*got == f.data) << "the bytes differ";
        if (timeKept) {
            EXPECT_EQ(modifiedTime(dir.file(name)), f.modified);
        }
    }
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// After a transfer that went through vandro is in terminal mode: what is typed goes
// out on the line.
void expectTerminalMode(Vandro& v, LinePty& line) {
    line.readFor(100ms);
    v.type("ping");
    EXPECT_NE(line.readUntil("ping", 5s).find("ping"), std::string::npos) << v.screen();
}

// Waits until `a` has shown `textA` and `b` `textB`, reading both screens all the
// while: a console nobody reads fills up and stops its program.
bool expectBoth(Vandro& a, const std::string& textA, Vandro& b, const std::string& textB, Millis limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    bool aDone = false, bDone = false;
    while (!(aDone && bDone) && std::chrono::steady_clock::now() < end) {
        aDone = aDone || a.expect(textA, 10ms);
        bDone = bDone || b.expect(textB, 10ms);
    }
    return aDone && bDone;
}

// Runs the jobs side by side, each in a thread of its own, and waits for all of them.
void inParallel(const std::vector<std::function<void()>>& jobs) {
    std::vector<std::thread> threads;
    for (const auto& job : jobs) threads.emplace_back(job);
    for (std::thread& t : threads) t.join();
}

// ---- vandro against lrzsz ---------------------------------------------------------

struct PeerCase {
    const char* label;
    std::vector<std::string> command;  // vandro's, the drive names follow a send
    std::string ready;                 // what vandro shows before the peer starts
    std::vector<std::string> peer;     // the peer's, its names follow a send
    bool vandroSends;
};

void runPeerCase(const PeerCase& c) {
    SCOPED_TRACE(c.label);
    TempDir home, peerDir;
    LinePty line;
    const auto files = severalFiles();
    writeFiles(c.vandroSends ? home : peerDir, files, c.vandroSends);
    auto command = c.command;
    auto peerArgs = c.peer;
    if (c.vandroSends)
        command = joined(command, namesOf(files, true));
    else
        peerArgs = joined(peerArgs, namesOf(files, false));
    Vandro v(joined({"--line", line.slaveName(), "--nolock", "--patch", fastImage(home)}, command), home.path());
    ASSERT_TRUE(v.expect(c.ready)) << v.screen();
    {
        Peer peer(peerArgs, line.master(), peerDir.path());
        ASSERT_TRUE(v.expect(kCompleted, 60s)) << v.screen() << peer.stderrText();
        EXPECT_EQ(peer.wait(20s), 0) << peer.stderrText();
    }
    if (c.vandroSends) {
        // The peer keeps the drive's upper-case names (YMODEM's mode field tells rb so).
        expectArrived(peerDir, files, true);
        expectArrived(home, files, true);
    } else {
        expectArrived(home, files, true);
    }
    expectTerminalMode(v, line);
}

const PeerCase kPeerCases[] = {
    {"ZMR from sz", {"ZMR"}, "Ready to receive by ZMODEM", {"sz"}, false},
    {"ZMR from sz -e", {"ZMR"}, "Ready to receive by ZMODEM", {"sz", "-e"}, false},
    {"ZMR from sz -8", {"ZMR"}, "Ready to receive by ZMODEM", {"sz", "-8"}, false},
    {"ZMR from sz -w 4096", {"ZMR"}, "Ready to receive by ZMODEM", {"sz", "-w", "4096"}, false},
    {"ZMR from sz -o (CRC-16)", {"ZMR"}, "Ready to receive by ZMODEM", {"sz", "-o"}, false},
    {"ZMS to rz", {"ZMS"}, "Ready to send by ZMODEM", {"rz"}, true},
    {"ZMS to rz -e", {"ZMS"}, "Ready to send by ZMODEM", {"rz", "-e"}, true},
    {"YMR from sb", {"YMR"}, "Ready to receive in YMODEM batch mode", {"sb"}, false},
    {"YMR from sb -k", {"YMR"}, "Ready to receive in YMODEM batch mode", {"sb", "-k"}, false},
    {"YGR from sb", {"YGR"}, "Ready to receive in YMODEM-g batch mode", {"sb"}, false},
    {"YMS to rb", {"YMS"}, "Ready to send in YMODEM batch mode", {"rb"}, true},
};

TEST(StreamLrzsz, EveryProtocolAndOptionMovesSeveralFilesExactly) {
    for (const char* tool : {"sz", "rz", "sb", "rb"}) ASSERT_TRUE(commandExists(tool)) << tool;
    std::vector<std::function<void()>> jobs;
    for (const PeerCase& c : kPeerCases) jobs.emplace_back([&c] { runPeerCase(c); });
    inParallel(jobs);
}

// ---- 1K blocks -----------------------------------------------------------------------

// What passes on the line towards a peer, kept for a look once it has ended.
struct LineTap {
    std::shared_ptr<std::string> seen = std::make_shared<std::string>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    Peer::Filter filter() const {
        return [seen = seen, mutex = mutex](const std::string& bytes) {
            const std::lock_guard<std::mutex> lock(*mutex);
            if (seen->size() < 4096) seen->append(bytes);
            return bytes;
        };
    }
    // The first block's start byte (SOH for 128 bytes, STX for 1K).
    char firstByte() const {
        const std::lock_guard<std::mutex> lock(*mutex);
        return seen->empty() ? '\0' : seen->front();
    }
};

struct OneKCase {
    const char* label;
    bool typedAtPrompt;  // T1K at the prompt, else --1k on the command line
    std::vector<std::string> rx;
    char firstBlock;
};

// S with 1K blocks on: 1K blocks to a CRC receiver, the last part under 1K in
// 128-byte records (rx keeps the padding, so the file shows which); a checksum
// receiver gets 128-byte records throughout.
TEST(StreamOneK, SToRxWithCrcAndWithChecksums) {
    ASSERT_TRUE(commandExists("rx"));
    const OneKCase cases[] = {
        {"T1K, rx -c", true, {"rx", "-b", "-c", "RECEIVED.BIN"}, '\x02'},
        {"--1k, rx -c", false, {"rx", "-b", "-c", "RECEIVED.BIN"}, '\x02'},
        {"T1K, rx", true, {"rx", "-b", "RECEIVED.BIN"}, '\x01'},
    };
    const std::string data = everyByteValue() + randomBytes(300000 + 300, 5);
    std::vector<std::function<void()>> jobs;
    for (const OneKCase& c : cases) {
        jobs.emplace_back([&c, &data] {
            SCOPED_TRACE(c.label);
            TempDir home, peerDir;
            LinePty line;
            home.write("OUT.BIN", data);
            // The shipped clock: rx asks again for an EOT only after a second of quiet.
            std::vector<std::string> args = {"--line", line.slaveName(), "--nolock"};
            if (!c.typedAtPrompt) args.push_back("--1k");
            Vandro v(args, home.path());
            ASSERT_TRUE(v.expect(kPrompt));
            if (c.typedAtPrompt) {
                v.type("T1K\r");
                ASSERT_TRUE(v.expect("Send blocks: 1K\r\n")) << v.screen();
                ASSERT_TRUE(v.expect(kPrompt));
            }
            line.readFor(100ms);
            v.type("S OUT.BIN\r");
            ASSERT_TRUE(v.expect("Waiting ready signal\r\n\r\n")) << v.screen();
            LineTap tap;
            {
                Peer rx(c.rx, line.master(), peerDir.path(), {}, tap.filter());
                ASSERT_TRUE(v.expect(kCompleted, 60s)) << v.screen() << rx.stderrText();
                EXPECT_EQ(rx.wait(10s), 0) << rx.stderrText();
            }
            EXPECT_EQ(tap.firstByte(), c.firstBlock);
            EXPECT_TRUE(peerDir.read("RECEIVED.BIN") == paddedToRecords(data)) << "the bytes differ";
            expectTerminalMode(v, line);
        });
    }
    inParallel(jobs);
}

// ---- vandro to vandro ---------------------------------------------------------------

// Two vandro processes whose lines are joined, each with a drive of its own.
struct Pair {
    TempDir sendDir, receiveDir;
    LinePty sendLine, receiveLine;
    LineTap tap;
    LineBridge bridge;

    explicit Pair(ByteFilter sendToReceive = {}, ByteFilter receiveToSend = {})
        : bridge(sendLine.master(), receiveLine.master(), sendToReceive ? sendToReceive : tap.filter(), receiveToSend) {
    }

    std::unique_ptr<Vandro> start(LinePty& line, const TempDir& dir, const std::vector<std::string>& words) {
        return std::make_unique<Vandro>(
            joined({"--line", line.slaveName(), "--nolock", "--patch", fastImage(dir)}, words), dir.path());
    }
    std::unique_ptr<Vandro> receiver(const std::vector<std::string>& words) {
        return start(receiveLine, receiveDir, words);
    }
    std::unique_ptr<Vandro> sender(const std::vector<std::string>& words) { return start(sendLine, sendDir, words); }
};

struct PairCase {
    const char* label;
    std::vector<std::string> receive;
    std::string ready;
    std::vector<std::string> send;  // the names follow
    bool exact;                     // else padded to records, with no time, as the classic batch
};

TEST(StreamVandroToVandro, EveryProtocolBetweenTwoVandros) {
    const PairCase cases[] = {
        {"ZMS to ZMR", {"ZMR"}, "Ready to receive by ZMODEM", {"ZMS"}, true},
        {"YMS to YMR", {"YMR"}, "Ready to receive in YMODEM batch mode", {"YMS"}, true},
        {"YMS to YGR", {"YGR"}, "Ready to receive in YMODEM-g batch mode", {"YMS"}, true},
        {"SB with 1K blocks to RB", {"RB"}, "Awaiting file name", {"--1k", "SB"}, false},
    };
    std::vector<std::function<void()>> jobs;
    for (const PairCase& c : cases) {
        jobs.emplace_back([&c] {
            SCOPED_TRACE(c.label);
            Pair pair;
            const auto files = severalFiles();
            writeFiles(pair.sendDir, files, true);
            auto receiver = pair.receiver(c.receive);
            ASSERT_TRUE(receiver->expect(c.ready)) << receiver->screen();
            auto sender = pair.sender(joined(c.send, namesOf(files, true)));
            ASSERT_TRUE(expectBoth(*sender, kCompleted, *receiver, kCompleted, 120s))
                << sender->screen() << "\n---- the receiver:\n"
                << receiver->screen();
            if (c.exact) {
                expectArrived(pair.receiveDir, files, true);
            } else {
                for (const TestFile& f : files)
                    EXPECT_TRUE(pair.receiveDir.read(upper(f.name)) == paddedToRecords(f.data)) << f.name;
                // The name block is 128 bytes, the first data block 1K.
                EXPECT_NE(pair.tap.seen->find("\x02\x01\xFE"), std::string::npos);
            }
            expectArrived(pair.sendDir, files, true);
        });
    }
    inParallel(jobs);
}

}  // namespace
}  // namespace vandro::e2e
