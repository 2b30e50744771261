// The streaming protocols end to end: the real vandro against lrzsz's sz, rz, sb, rb
// and rx on a pty line, against itself, and through the built-in modem. Every file
// arrives whole, with its exact size and its sender's time, or the user is told it
// did not; every transfer ends where the options say.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "e2e/loopback.h"
#include "e2e/telnet_daemon.h"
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
        : bridge(sendLine.master(), receiveLine.master(), sendToReceive ? std::move(sendToReceive) : tap.filter(),
                 std::move(receiveToSend)) {}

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

// ---- resume ----------------------------------------------------------------------

// A line that goes dead after `keep` bytes, as a link that drops mid-file.
Peer::Filter deadAfter(size_t keep) {
    auto passed = std::make_shared<size_t>(0);
    return [passed, keep](const std::string& bytes) {
        const size_t room = keep - std::min(keep, *passed);
        *passed += bytes.size();
        return bytes.substr(0, room);
    };
}

// A session vandro at the prompt and a peer directory, on one pty line.
struct Session {
    TempDir home, peerDir;
    LinePty line;
    std::unique_ptr<Vandro> vandro;

    explicit Session(const std::vector<std::string>& options = {}) {
        vandro = std::make_unique<Vandro>(
            joined({"--line", line.slaveName(), "--nolock", "--patch", fastImage(home)}, options), home.path());
    }
    bool atPrompt() { return vandro->expect(kPrompt); }
    // Into terminal mode from the prompt, there once a key typed goes out on the line.
    bool terminalMode() {
        line.readFor(100ms);
        vandro->type("T\r");
        if (!vandro->expect("T\r\n")) return false;
        vandro->type("@");
        return line.readUntil("@", 5s).ends_with("@");
    }
};

// CTL-X in a ZMODEM receive whose line has gone dead keeps what arrived, and says so;
// the sender's resume then continues it to the whole file.
TEST(StreamResume, AnInterruptedZmodemReceiveIsKeptAndSzDashRContinuesIt) {
    ASSERT_TRUE(commandExists("sz"));
    Session s;
    const std::string data = randomBytes(1 << 20, 21);
    writeFile(s.peerDir, "big.bin", data, 1400000000);
    ASSERT_TRUE(s.atPrompt());
    s.vandro->type("ZMR\r");
    ASSERT_TRUE(s.vandro->expect("Ready to receive by ZMODEM"));
    {
        Peer sz({"sz", "big.bin"}, s.line.master(), s.peerDir.path(), deadAfter(300000));
        ASSERT_TRUE(s.vandro->expect("Receiving BIG.BIN (1048576 bytes)", 20s)) << s.vandro->screen();
        // Long enough for the bytes the line still carried to be on the disk.
        std::this_thread::sleep_for(500ms);
        s.vandro->type("\x18");
        ASSERT_TRUE(s.vandro->expect("++ Partial file kept: BIG.BIN (the sender may resume it) ++", 20s))
            << s.vandro->screen();
        ASSERT_TRUE(s.vandro->expect("++ FILE CANCELLED ++")) << s.vandro->screen();
        ASSERT_TRUE(s.atPrompt()) << s.vandro->screen();
        const auto status = sz.wait(20s);
        ASSERT_TRUE(status.has_value()) << "sz did not end after the cancel";
        EXPECT_NE(*status, 0);
    }
    const auto partial = s.home.read("BIG.BIN");
    ASSERT_TRUE(partial.has_value());
    EXPECT_GT(partial->size(), 0u);
    EXPECT_LT(partial->size(), 300000u);
    EXPECT_TRUE(data.starts_with(*partial)) << "the kept part is not the file's start";

    s.vandro->type("ZMR\r");
    ASSERT_TRUE(s.vandro->expect("Ready to receive by ZMODEM"));
    Peer sz({"sz", "-r", "big.bin"}, s.line.master(), s.peerDir.path());
    ASSERT_TRUE(s.vandro->expect("Resuming BIG.BIN (1048576 bytes)", 20s)) << s.vandro->screen();
    ASSERT_TRUE(s.vandro->expect(kCompleted, 30s)) << s.vandro->screen() << sz.stderrText();
    EXPECT_EQ(sz.wait(20s), 0) << sz.stderrText();
    expectArrived(s.home, {{"big.bin", data, 1400000000}}, true);
}

// ---- names -----------------------------------------------------------------------

bool existsOnHost(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Long names, names with paths, a name with a control byte: each file is saved under
// a drive name inside the drive, or skipped with a message, and the ones after it
// still arrive.
TEST(StreamNames, ReceivedNamesBecomeDriveNamesInsideTheDrive) {
    ASSERT_TRUE(commandExists("sz"));
    TempDir top;
    const std::string peerDir = top.file("peer");
    const std::string home = top.file("home");
    ASSERT_EQ(mkdir(peerDir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((peerDir + "/sub").c_str(), 0755), 0);
    const auto write = [&top](const std::string& relative, const std::string& data) {
        top.write(relative, data);
        const timespec times[2] = {{1577934245, 0}, {1577934245, 0}};
        utimensat(AT_FDCWD, top.file(relative).c_str(), times, 0);
    };
    write("peer/readme.txt", "read me");
    write("peer/linux-6.1.tar.xz", "xz one");
    write("peer/linux-6.1.tar.gz", "gz one");
    write("peer/linux-6.2.tar.xz", "xz two");
    write("peer/bad\x01name.txt", "refused");
    write("peer/sub/inner.txt", "from a subdirectory");
    write("outside.txt", "from above");
    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock", "--patch", fastImage(top), "ZMR"}, home);
    ASSERT_TRUE(v.expect("Ready to receive by ZMODEM"));
    {
        // -f sends the names as given, paths and all.
        Peer sz({"sz", "-f", "readme.txt", "linux-6.1.tar.xz", "linux-6.1.tar.gz", "bad\x01name.txt",
                 "linux-6.2.tar.xz", "sub/inner.txt", "../outside.txt"},
                line.master(), peerDir);
        ASSERT_TRUE(v.expect(kCompleted, 60s)) << v.screen() << sz.stderrText();
        EXPECT_EQ(sz.wait(20s), 0) << sz.stderrText();
    }
    const std::string screen = v.screen();
    const struct {
        const char* saved;
        const char* data;
        bool told;  // "++ Saved as ... ++"
    } expected[] = {
        {"README.TXT", "read me", false},
        {"LINUX-~1.XZ", "xz one", true},
        {"LINUX-~1.GZ", "gz one", true},
        {"LINUX-~2.XZ", "xz two", true},
        {"INNER.TXT", "from a subdirectory", true},
        {"OUTSIDE.TXT", "from above", true},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.saved);
        EXPECT_EQ(top.read(std::string("home/") + e.saved), e.data);
        EXPECT_EQ(screen.find("++ Saved as " + std::string(e.saved) + " ++") != std::string::npos, e.told) << screen;
    }
    EXPECT_NE(screen.find("++ Name refused: "), std::string::npos) << screen;
    EXPECT_NE(screen.find("file skipped"), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\x01'), std::string::npos) << "the control byte reached the console";
    // The drive holds those six, and nothing came out of it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home)) ++entries;
    EXPECT_EQ(entries, 6u);
    EXPECT_EQ(top.read("outside.txt"), "from above");
    for (const char* stray : {"OUTSIDE.TXT", "INNER.TXT", "sub", "SUB"}) EXPECT_FALSE(existsOnHost(top.file(stray)));
}

// The count line's last word on a file is the whole of it, as the user reads it
// before "Transferred".
TEST(StreamProgress, TheLastCountOfAReceivedFileIsItsWholeSize) {
    ASSERT_TRUE(commandExists("sz") && commandExists("sb"));
    const std::vector<std::string> receive[] = {{"ZMR"}, {"YMR"}};
    const std::vector<std::string> send[] = {{"sz", "big.bin"}, {"sb", "big.bin"}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(receive[i].front());
        Session s;
        s.peerDir.write("big.bin", randomBytes(300000, 3));
        ASSERT_TRUE(s.atPrompt());
        s.vandro->type(receive[i].front() + "\r");
        ASSERT_TRUE(s.vandro->expect("To cancel: use CTL-X"));
        Peer peer(send[i], s.line.master(), s.peerDir.path());
        ASSERT_TRUE(s.vandro->expect(kCompleted, 30s)) << s.vandro->screen();
        const std::string screen = s.vandro->screen();
        const size_t last = screen.rfind("\rReceiving # ", screen.find("BIG.BIN Transferred"));
        ASSERT_NE(last, std::string::npos) << screen;
        EXPECT_NE(screen.find("  300000/300000 bytes", last), std::string::npos) << screen.substr(last);
    }
}

// ---- the ZMODEM start in terminal mode ---------------------------------------------

// sz run on the far side while vandro is in terminal mode: the files arrive without a
// key typed, and vandro is back in terminal mode.
TEST(StreamAutoStart, ARemoteSzStartsAReceive) {
    ASSERT_TRUE(commandExists("sz"));
    Session s;
    const auto files = severalFiles();
    writeFiles(s.peerDir, files, false);
    ASSERT_TRUE(s.atPrompt());
    ASSERT_TRUE(s.terminalMode());
    {
        Peer sz(joined({"sz"}, namesOf(files, false)), s.line.master(), s.peerDir.path());
        ASSERT_TRUE(s.vandro->expect("** ZMODEM download started by the remote side **", 20s)) << s.vandro->screen();
        ASSERT_TRUE(s.vandro->expect(kCompleted, 60s)) << s.vandro->screen() << sz.stderrText();
        EXPECT_EQ(sz.wait(20s), 0) << sz.stderrText();
    }
    expectArrived(s.home, files, true);
    expectTerminalMode(*s.vandro, s.line);
}

// With --no-zmodem-auto the start is only text on the screen.
TEST(StreamAutoStart, NoZmodemAutoLeavesTheStartAsText) {
    ASSERT_TRUE(commandExists("sz"));
    Session s({"--no-zmodem-auto"});
    s.peerDir.write("file.bin", "data");
    ASSERT_TRUE(s.atPrompt());
    ASSERT_TRUE(s.terminalMode());
    {
        Peer sz({"sz", "file.bin"}, s.line.master(), s.peerDir.path());
        EXPECT_TRUE(s.vandro->expect("B00000000000000", 20s)) << s.vandro->screen();
        EXPECT_FALSE(s.vandro->expect("Ready to receive", 2s)) << s.vandro->screen();
    }
    EXPECT_FALSE(s.home.read("FILE.BIN").has_value());
    expectTerminalMode(*s.vandro, s.line);
}

// rz run on the far side: vandro asks for the files, and sends the ones typed.
TEST(StreamAutoStart, ARemoteRzIsOfferedTheFilesTyped) {
    ASSERT_TRUE(commandExists("rz"));
    Session s;
    auto files = severalFiles();
    writeFiles(s.home, files, true);
    files.erase(files.begin() + 1);  // the empty file is not named
    ASSERT_TRUE(s.atPrompt());
    ASSERT_TRUE(s.terminalMode());
    {
        Peer rz({"rz"}, s.line.master(), s.peerDir.path());
        ASSERT_TRUE(s.vandro->expect("Files to send (RET to skip): ", 20s)) << s.vandro->screen();
        s.vandro->type("readme.txt allbytes.bin big.bin\r");
        ASSERT_TRUE(s.vandro->expect(kCompleted, 60s)) << s.vandro->screen() << rz.stderrText();
        EXPECT_EQ(rz.wait(20s), 0) << rz.stderrText();
    }
    expectArrived(s.peerDir, files, true);
    EXPECT_FALSE(s.peerDir.read("EMPTY.DAT").has_value());
    expectTerminalMode(*s.vandro, s.line);
}

// RET at the question: rz is told that nothing comes and ends, and vandro stays in
// terminal mode.
TEST(StreamAutoStart, ReturnAtTheQuestionEndsTheRemoteRz) {
    ASSERT_TRUE(commandExists("rz"));
    Session s;
    ASSERT_TRUE(s.atPrompt());
    ASSERT_TRUE(s.terminalMode());
    {
        Peer rz({"rz"}, s.line.master(), s.peerDir.path());
        ASSERT_TRUE(s.vandro->expect("Files to send (RET to skip): ", 20s)) << s.vandro->screen();
        s.vandro->type("\r");
        const auto status = rz.wait(10s);
        ASSERT_TRUE(status.has_value()) << "rz is still waiting";
        EXPECT_NE(*status, 0);
    }
    expectTerminalMode(*s.vandro, s.line);
    EXPECT_EQ(s.vandro->screen().find(kPrompt), s.vandro->screen().rfind(kPrompt)) << "back at the prompt";
}

// ---- through the built-in modem -------------------------------------------------

// A raw TCP host on 127.0.0.1 that runs a shell command in `dir` on the connection,
// as a board's door does; the command's exit status lands in the file "status".
class RawHost {
public:
    RawHost(const std::string& dir, const std::string& command) : port_(freePort()) {
        const std::string listen = "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr";
        const std::string run = "SYSTEM:cd " + dir + " && { " + command + "; echo $? > status; }";
        pid_ = fork();
        if (pid_ == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 2);  // the peers' progress display
            execlp("socat", "socat", listen.c_str(), run.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && !listeningOn(port_); ++i) usleep(25000);
    }
    ~RawHost() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return listeningOn(port_); }
    uint16_t port() const { return port_; }

private:
    uint16_t port_;
    pid_t pid_ = -1;
};

// The command's exit status, once the host has written it.
std::optional<int> statusIn(const TempDir& dir, Millis limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const auto text = dir.read("status");
        if (text && text->ends_with("\n")) return std::stoi(*text);
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// vandro dialled into a host of `kind` on `port`, in terminal mode.
std::unique_ptr<Vandro> callHost(const TempDir& home, uint16_t port, const std::string& kind) {
    home.write("modem.book", "555-0123 127.0.0.1:" + std::to_string(port) + " " + kind + "\n");
    auto v = std::make_unique<Vandro>(std::vector<std::string>{"--modem-book", home.file("modem.book")}, home.path());
    if (!v->expect(kPrompt)) return v;
    v->type("CAL 555-0123\r");
    v->expect(kConnected + kTerminalNow, 20s);
    return v;
}

bool connected(Vandro& v) { return v.screen().find(kConnected + kTerminalNow) != std::string::npos; }

std::string shellWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

// A board's door that runs sz, and one that runs rz: the files arrive by the
// ZMODEM start in terminal mode, the modem's "+++" guard and the data's 0xFF
// bytes no harm to them.
TEST(StreamModem, ZmodemBothWaysWithARawTcpHost) {
    if (!commandExists("sz") || !commandExists("socat")) GTEST_SKIP() << "needs lrzsz and socat";
    const auto files = severalFiles();
    {
        TempDir home, remote;
        writeFiles(remote, files, false);
        RawHost host(remote.path(), "sleep 1; sz " + shellWords(namesOf(files, false)));
        ASSERT_TRUE(host.ok());
        auto v = callHost(home, host.port(), "raw");
        ASSERT_TRUE(connected(*v)) << v->screen();
        ASSERT_TRUE(v->expect("** ZMODEM download started by the remote side **", 20s)) << v->screen();
        ASSERT_TRUE(v->expect(kCompleted, 60s)) << v->screen();
        EXPECT_EQ(statusIn(remote, 20s), 0);
        expectArrived(home, files, true);
    }
    TempDir home, remote;
    writeFiles(home, files, true);
    RawHost host(remote.path(), "sleep 1; rz");
    ASSERT_TRUE(host.ok());
    auto v = callHost(home, host.port(), "raw");
    ASSERT_TRUE(connected(*v)) << v->screen();
    ASSERT_TRUE(v->expect("Files to send (RET to skip): ", 20s)) << v->screen();
    v->type(shellWords(namesOf(files, true)) + "\r");
    ASSERT_TRUE(v->expect(kCompleted, 60s)) << v->screen();
    EXPECT_EQ(statusIn(remote, 20s), 0);
    expectArrived(remote, files, true);
}

// vandro called into a shell behind the telnet daemon, in the remote directory.
class StreamTelnetShell : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kTelnetd, X_OK) != 0 || !commandExists("sz") || !commandExists("rz"))
            GTEST_SKIP() << "needs inetutils-telnetd and lrzsz";
        ASSERT_TRUE(daemon_.ok());
        vandro_ = callHost(home_, daemon_.port(), "telnet");
        ASSERT_TRUE(connected(*vandro_)) << vandro_->screen();
        // Written in two quoted halves so that its echo does not match it.
        vandro_->type("PS1='remote-''ready> '; cd " + remote_.path() + "\r");
        ASSERT_TRUE(vandro_->expect(kShellPrompt, 20s)) << vandro_->screen();
    }

    void shell(const std::string& command) {
        vandro_->type(command + "\r");
        ASSERT_TRUE(vandro_->expect(command + "\r\n", 10s)) << vandro_->screen();
    }

    // Waits (a while at most) until the screen has stood still for a second: the end
    // of data that was already on its way when a transfer stopped.
    void waitForQuiet() {
        const auto end = std::chrono::steady_clock::now() + 60s;
        size_t before = 0;
        while (std::chrono::steady_clock::now() < end && vandro_->screen().size() != before) {
            before = vandro_->screen().size();
            std::this_thread::sleep_for(1s);
        }
    }

    // The shell takes a command as typed: nothing of a transfer is left on its input.
    void expectShellUsable() {
        shell("echo usable-$((6*7))");
        EXPECT_TRUE(vandro_->expect("usable-42\r\n" + kShellPrompt, 10s)) << vandro_->screen();
    }

    TelnetDaemon daemon_;
    TempDir home_;
    TempDir remote_;
    std::unique_ptr<Vandro> vandro_;
};

// sz is given a socket of its own (socat), so that its flush of the terminal as it
// leaves does not reach the daemon; the test below runs it on the daemon's terminal.
TEST_F(StreamTelnetShell, SzAndRzRunInTheRemoteShell) {
    if (!commandExists("socat")) GTEST_SKIP() << "needs socat";
    const auto files = severalFiles();
    writeFiles(remote_, files, false);
    shell("socat STDIO,rawer 'SYSTEM:sz " + shellWords(namesOf(files, false)) + " 2>/dev/null'; echo sz-exit-$?");
    ASSERT_TRUE(vandro_->expect("** ZMODEM download started by the remote side **", 20s)) << vandro_->screen();
    ASSERT_TRUE(vandro_->expect(kCompleted, 60s)) << vandro_->screen();
    ASSERT_TRUE(vandro_->expect("sz-exit-0\r\n" + kShellPrompt, 20s)) << vandro_->screen();
    expectArrived(home_, files, true);

    TempDir upload;
    writeFiles(home_, files, true);
    shell("cd " + upload.path() + "; rz; echo rz-exit-$?");
    ASSERT_TRUE(vandro_->expect("Files to send (RET to skip): ", 20s)) << vandro_->screen();
    vandro_->type(shellWords(namesOf(files, true)) + "\r");
    ASSERT_TRUE(vandro_->expect(kCompleted, 60s)) << vandro_->screen();
    ASSERT_TRUE(vandro_->expect("rz-exit-0\r\n" + kShellPrompt, 20s)) << vandro_->screen();
    expectArrived(upload, files, true);
    expectShellUsable();
}

// sz run on the daemon's own terminal, as a user runs it: what the shell writes after
// it (the exit status, the prompt) reaches the screen. It often comes in one read with
// sz's "OO", which the receiver used to take whole.
TEST_F(StreamTelnetShell, TheShellsOutputAfterSzOnItsTerminalIsShown) {
    const auto files = severalFiles();
    writeFiles(remote_, files, false);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        shell("sz " + shellWords(namesOf(files, false)) + "; echo sz-exit-$?");
        ASSERT_TRUE(vandro_->expect(kCompleted, 60s)) << vandro_->screen();
        ASSERT_TRUE(vandro_->expect("sz-exit-0\r\n" + kShellPrompt, 20s)) << vandro_->screen();
        expectArrived(home_, files, true);
    }
}

// The same for a receiver on the daemon's terminal: what the shell writes once rb
// and rz have taken the last file comes with their last answer.
TEST_F(StreamTelnetShell, TheShellsOutputAfterRbAndRzOnItsTerminalIsShown) {
    if (!commandExists("rb")) GTEST_SKIP() << "needs lrzsz";
    const auto files = severalFiles();
    writeFiles(home_, files, true);
    for (const char* receiver : {"rb", "rz", "rb", "rz"}) {
        SCOPED_TRACE(receiver);
        TempDir upload;
        shell("cd " + upload.path() + "; " + receiver + "; echo " + receiver + "-exit-$?");
        if (std::string(receiver) == "rb") {
            vandro_->type("\x05");
            ASSERT_TRUE(vandro_->expect(kPrompt)) << vandro_->screen();
            vandro_->type("YMS " + shellWords(namesOf(files, true)) + "\r");
        } else {
            ASSERT_TRUE(vandro_->expect("Files to send (RET to skip): ", 20s)) << vandro_->screen();
            vandro_->type(shellWords(namesOf(files, true)) + "\r");
        }
        ASSERT_TRUE(vandro_->expect(kCompleted, 60s)) << vandro_->screen();
        ASSERT_TRUE(vandro_->expect(std::string(receiver) + "-exit-0\r\n" + kShellPrompt, 20s)) << vandro_->screen();
        expectArrived(upload, files, true);
    }
}

TEST_F(StreamTelnetShell, CtlXInZmrAndInYmsLeavesTheShellUsable) {
    if (!commandExists("rb")) GTEST_SKIP() << "needs lrzsz";
    const std::string big = randomBytes(64 << 20, 31);
    remote_.write("big.bin", big);
    shell("sz big.bin");
    ASSERT_TRUE(vandro_->expect("Receiving BIG.BIN (67108864 bytes)", 20s)) << vandro_->screen();
    vandro_->type("\x18");
    ASSERT_TRUE(vandro_->expect("++ FILE CANCELLED ++", 20s)) << vandro_->screen();
    ASSERT_TRUE(vandro_->expect(kPrompt)) << vandro_->screen();
    EXPECT_NE(vandro_->screen().find("++ Partial file kept: BIG.BIN"), std::string::npos) << vandro_->screen();
    vandro_->type("T\r");
    // What sz had sent before it read the cancel (the daemon's and the connection's
    // buffers) still arrives, and shows in terminal mode.
    waitForQuiet();
    expectShellUsable();

    home_.write("UP.BIN", randomBytes(16 << 20, 32));
    shell("rb");
    vandro_->type("\x05");
    ASSERT_TRUE(vandro_->expect(kPrompt));
    vandro_->type("YMS UP.BIN\r");
    ASSERT_TRUE(vandro_->expect("\rSending # ", 20s)) << vandro_->screen();
    vandro_->type("\x18");
    ASSERT_TRUE(vandro_->expect("++ FILE CANCELLED ++", 20s)) << vandro_->screen();
    ASSERT_TRUE(vandro_->expect(kPrompt)) << vandro_->screen();
    vandro_->type("T\r");
    expectShellUsable();
}

// ---- cancel and faults on a pty ----------------------------------------------------

// A line of about `perSecond` chunks a second towards vandro, for a transfer that
// is still going when the test acts on it.
Peer::Filter slowLine(int perSecond) {
    return [perSecond](const std::string& bytes) {
        std::this_thread::sleep_for(Millis(1000 / perSecond));
        return bytes;
    };
}

struct CancelCase {
    const char* label;
    std::string command;
    std::vector<std::string> peer;
    bool vandroSends;
    std::string fileEnd;  // what vandro says of the file it was receiving
};

// CTL-X mid-file: vandro says so and is at the prompt, the peer ends at once with a
// failure, and a file vandro was receiving is kept as ZMODEM keeps it or is gone.
TEST(StreamCancel, CtlXMidFileEndsBothSides) {
    for (const char* tool : {"sz", "rz", "sb", "rb"}) ASSERT_TRUE(commandExists(tool)) << tool;
    const CancelCase cases[] = {
        {"ZMR from sz", "ZMR", {"sz", "big.bin"}, false, "++ Partial file kept: BIG.BIN"},
        {"YMR from sb", "YMR", {"sb", "big.bin"}, false, "++ UNFINISHED FILE DELETED ++"},
        {"ZMS to rz", "ZMS BIG.BIN", {"rz"}, true, ""},
        {"YMS to rb", "YMS BIG.BIN", {"rb"}, true, ""},
    };
    const std::string big = randomBytes(4 << 20, 41);
    std::vector<std::function<void()>> jobs;
    for (const CancelCase& c : cases) {
        jobs.emplace_back([&c, &big] {
            SCOPED_TRACE(c.label);
            Session s;
            (c.vandroSends ? s.home : s.peerDir).write(c.vandroSends ? "BIG.BIN" : "big.bin", big);
            ASSERT_TRUE(s.atPrompt());
            s.vandro->type(c.command + "\r");
            ASSERT_TRUE(s.vandro->expect("To cancel: use CTL-X"));
            // Slow both ways where vandro sends: a ZMODEM sender that waits for nothing
            // could otherwise finish before a busy machine delivers the CTL-X.
            Peer peer(c.peer, s.line.master(), s.peerDir.path(), slowLine(200),
                      c.vandroSends ? slowLine(100) : Peer::Filter{});
            ASSERT_TRUE(s.vandro->expect(c.vandroSends ? "\rSending # " : "\rReceiving # ", 20s)) << s.vandro->screen();
            s.vandro->type("\x18");
            ASSERT_TRUE(s.vandro->expect("++ FILE CANCELLED ++", 20s)) << s.vandro->screen();
            ASSERT_TRUE(s.atPrompt()) << s.vandro->screen();
            const auto status = peer.wait(10s);
            ASSERT_TRUE(status.has_value()) << c.label << " did not end: " << peer.stderrText();
            EXPECT_NE(*status, 0);
            if (c.vandroSends) return;
            EXPECT_NE(s.vandro->screen().find(c.fileEnd), std::string::npos) << s.vandro->screen();
            const auto kept = s.home.read("BIG.BIN");
            if (kept) {
                EXPECT_LT(kept->size(), big.size());
                EXPECT_TRUE(big.starts_with(*kept));
            }
            EXPECT_EQ(kept.has_value(), c.fileEnd.starts_with("++ Partial"));
        });
    }
    inParallel(jobs);
}

// A ZMODEM send held back by a slow line shows its count as it goes: the sender waits
// inside its writes there, never for the keyboard, and the count line must not sit
// unseen until the end of the file.
TEST(StreamSlowLine, AZmodemSendShowsItsCountWhileTheLineHoldsIt) {
    ASSERT_TRUE(commandExists("rz"));
    Session s;
    s.home.write("BIG.BIN", randomBytes(4 << 20, 44));
    ASSERT_TRUE(s.atPrompt());
    s.vandro->type("ZMS BIG.BIN\r");
    ASSERT_TRUE(s.vandro->expect("To cancel: use CTL-X"));
    // Both ways slow, the data at most 4 MiB in 10 s.
    Peer rz({"rz"}, s.line.master(), s.peerDir.path(), slowLine(200), slowLine(100));
    ASSERT_TRUE(s.vandro->expect("\rSending # ", 30s)) << s.vandro->screen();
    // The newest count on the screen when the first one shows.
    const std::string screen = s.vandro->screen();
    const size_t last = screen.rfind("\rSending # ");
    unsigned long long sent = 0;
    ASSERT_EQ(std::sscanf(screen.c_str() + last, "\rSending # %*u %llu/", &sent), 1) << screen.substr(last);
    EXPECT_LT(sent, 2ull << 20) << "the count showed only near the end";
    EXPECT_TRUE(s.vandro->expect(kCompleted, 60s)) << s.vandro->screen();
}

// Reads and drops what reaches a line's far end once the program there is gone, so
// that a peer still sending is never stuck on a full pty.
class LineDrain {
public:
    explicit LineDrain(const LinePty& line) : fd_(open(line.slaveName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        thread_ = std::thread([this] {
            char buf[8192];
            while (!stop_) {
                if (::read(fd_, buf, sizeof buf) <= 0) std::this_thread::sleep_for(5ms);
            }
        });
    }
    ~LineDrain() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    LineDrain(const LineDrain&) = delete;
    LineDrain& operator=(const LineDrain&) = delete;

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An ending signal mid-file: vandro cancels on the line, keeps the ZMODEM part (and
// says so), and exits with the signal's status; sz ends.
TEST(StreamCancel, SigtermDuringZmrKeepsThePartAndExits) {
    ASSERT_TRUE(commandExists("sz"));
    Session s;
    const std::string big = randomBytes(4 << 20, 43);
    s.peerDir.write("big.bin", big);
    ASSERT_TRUE(s.atPrompt());
    s.vandro->type("ZMR\r");
    ASSERT_TRUE(s.vandro->expect("To cancel: use CTL-X"));
    std::optional<LineDrain> drain;  // outlives the peer
    Peer sz({"sz", "big.bin"}, s.line.master(), s.peerDir.path(), slowLine(200));
    ASSERT_TRUE(s.vandro->expect("\rReceiving # ", 20s)) << s.vandro->screen();
    s.vandro->signal(SIGTERM);
    EXPECT_EQ(s.vandro->waitExit(10s), 128 + SIGTERM) << s.vandro->screen();
    drain.emplace(s.line);
    EXPECT_NE(s.vandro->screen().find("++ Partial file kept: BIG.BIN"), std::string::npos) << s.vandro->screen();
    const auto kept = s.home.read("BIG.BIN");
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(big.starts_with(*kept));
    const auto status = sz.wait(10s);
    ASSERT_TRUE(status.has_value()) << "sz did not end";
    EXPECT_NE(*status, 0);
}

// ---- a noisy line ------------------------------------------------------------------

constexpr NoiseRates kEveryFault{1.0 / 10000, 1.0 / 20000, 1.0 / 20000, 1.0 / 20000,
                                 1.0 / 30000, 1.0 / 60000, 1.0 / 30000};

enum class Ending { completed, failed, neither };

// How vandro's transfer ended: "[Transfer completed]", or back at the prompt.
Ending endingOf(Vandro& v, Millis limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string screen = v.screen();
        if (screen.find(kCompleted) != std::string::npos) return Ending::completed;
        if (screen.find(kPrompt, screen.find("To cancel: use CTL-X")) != std::string::npos) return Ending::failed;
        v.expect("\x07", 100ms);
    }
    return Ending::neither;
}

// A received file after the transfer: whole when it was reported complete; else gone,
// or the start of the file when the user was told it was kept.
void expectWholeOrAccountedFor(const std::optional<std::string>& got, const std::string& data, Ending ending,
                               const std::string& screen) {
    if (ending == Ending::completed) {
        ASSERT_TRUE(got.has_value()) << screen;
        EXPECT_TRUE(*got == data) << "a damaged file reported complete";
        return;
    }
    if (!got) return;
    // A file can be whole although what came after it failed.
    if (screen.find("DATA.BIN Transferred") != std::string::npos) {
        EXPECT_TRUE(*got == data) << "a damaged file reported transferred";
        return;
    }
    EXPECT_NE(screen.find("++ Partial file kept: DATA.BIN"), std::string::npos) << "a part left untold\n" << screen;
    EXPECT_TRUE(data.starts_with(*got)) << "the kept part is not the file's start";
}

struct NoiseCase {
    const char* label;
    std::string command;
    std::vector<std::string> peer;  // none: a second vandro sends
    bool vandroSends;
};

// Between two vandro processes: the sender is sure of the end only when the
// receiver was.
void runNoisyPair(const NoiseCase& c, unsigned seed, const std::string& data, std::atomic<int>& completed) {
    Pair pair(noisyLine(seed * 2, kEveryFault), noisyLine(seed * 2 + 1, kEveryFault));
    pair.sendDir.write("DATA.BIN", data);
    auto receiver = pair.receiver({c.command});
    ASSERT_TRUE(receiver->expect("To cancel: use CTL-X")) << receiver->screen();
    auto sender = pair.sender({c.command == "ZMR" ? "ZMS" : "YMS", "DATA.BIN"});
    const Ending ending = endingOf(*receiver, 120s);
    ASSERT_NE(ending, Ending::neither) << receiver->screen();
    if (ending == Ending::completed) ++completed;
    expectWholeOrAccountedFor(pair.receiveDir.read("DATA.BIN"), data, ending, receiver->screen());
    const Ending sent = endingOf(*sender, 60s);
    EXPECT_NE(sent, Ending::neither) << sender->screen();
    if (sent == Ending::completed) {
        EXPECT_EQ(ending, Ending::completed) << sender->screen();
    }
}

void runNoisyPeer(const NoiseCase& c, unsigned seed, const std::string& data, std::atomic<int>& completed) {
    std::optional<LineDrain> drain;  // outlives the peer
    Session s;
    (c.vandroSends ? s.home : s.peerDir).write(c.vandroSends ? "DATA.BIN" : "data.bin", data);
    ASSERT_TRUE(s.atPrompt()) << s.vandro->screen();
    s.vandro->type(c.command + "\r");
    ASSERT_TRUE(s.vandro->expect("To cancel: use CTL-X"));
    auto peer = std::make_unique<Peer>(c.peer, s.line.master(), s.peerDir.path(), noisyLine(seed * 2, kEveryFault),
                                       noisyLine(seed * 2 + 1, kEveryFault));
    const Ending ending = endingOf(*s.vandro, 120s);
    ASSERT_NE(ending, Ending::neither) << s.vandro->screen() << peer->stderrText();
    if (ending == Ending::completed) ++completed;
    if (!c.vandroSends) {
        expectWholeOrAccountedFor(s.home.read("DATA.BIN"), data, ending, s.vandro->screen());
    } else if (ending == Ending::completed) {
        // (The peer may still be waiting for an end it did not get whole: its own affair.)
        EXPECT_TRUE(s.peerDir.read("DATA.BIN") == data) << "a damaged file reported sent";
    }
    drain.emplace(s.line);
    peer.reset();
}

void runNoiseCase(const NoiseCase& c, unsigned seed, std::atomic<int>& completed) {
    SCOPED_TRACE(std::string(c.label) + ", seed " + std::to_string(seed));
    const std::string data = randomBytes(8000 + seed * 2001, seed);
    if (c.peer.empty())
        runNoisyPair(c, seed, data, completed);
    else
        runNoisyPeer(c, seed, data, completed);
}

// Flips, drops, doubled and inserted bytes, lost bursts and stalls, both ways, in
// each protocol and direction: the file is exact, or the user is told it is not
// complete; never a damaged file reported complete, and never a hang.
TEST(StreamNoise, EveryFaultInEveryProtocolAndDirection) {
    for (const char* tool : {"sz", "rz", "sb", "rb"}) ASSERT_TRUE(commandExists(tool)) << tool;
    const NoiseCase cases[] = {
        {"ZMR from sz", "ZMR", {"sz", "data.bin"}, false},
        {"ZMS to rz", "ZMS DATA.BIN", {"rz"}, true},
        {"YMR from sb", "YMR", {"sb", "data.bin"}, false},
        {"YMS to rb", "YMS DATA.BIN", {"rb"}, true},
        {"ZMS to ZMR", "ZMR", {}, false},
        {"YMS to YMR", "YMR", {}, false},
    };
    constexpr unsigned kSeeds = 2;
    std::atomic<int> completed{0};
    std::vector<std::function<void()>> jobs;
    for (const NoiseCase& c : cases)
        for (unsigned seed = 1; seed <= kSeeds; ++seed)
            jobs.emplace_back([&c, seed, &completed] { runNoiseCase(c, seed, completed); });
    inParallel(jobs);
    std::printf("%d of %zu completed\n", completed.load(), jobs.size());
    // The rates are meant to exercise the recovery, not to defeat the protocols.
    EXPECT_GT(completed.load(), static_cast<int>(jobs.size()) / 2);
}

}  // namespace
}  // namespace vandro::e2e
