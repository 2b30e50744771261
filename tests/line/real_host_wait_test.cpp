#include "platform/real_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/signals.h"
#include "line/tty_line.h"
#include "line/real_host_on_ptys.h"
#include "sim/pty_pair.h"
#include "sim/line_look.h"

namespace vandro {
namespace {

using test::PtyPair;
using test::TempDir;
using test::threadCpuTime;
using namespace std::chrono_literals;

// A wait that sleeps in the kernel costs next to no CPU; one that spins for 300 ms
// costs about 300 ms.
constexpr Micros kIdleCpuAllowance = 50ms;
constexpr Micros kIdleWait = 300ms;
// Far enough away that reaching it means the wait missed what it was waiting for.
constexpr Micros kNeverReached = 20s;

// A real host on a pty console with a pty line, as the program runs it.
class RealHostTest : public ::testing::Test, protected test::RealHostOnPtys {
protected:
    RealHostTest() {
        line.setNotice([this](const std::string& text) { host.notice(text); });
    }

    std::string screen(size_t atMost = 4096) { return console.receive(atMost, 200); }
};

TEST_F(RealHostTest, PutsTheConsoleInRawModeAndWritesItsOutputAtTheWait) {
    EXPECT_EQ(test::settingsOf(console.slave).c_lflag & (ICANON | ECHO | ISIG), 0u);
    host.consoleWrite('A');
    host.consoleWrite('\n');
    test::writeByte(line, 'x');
    host.waitUntil(host.now(), kWaitKey | kWaitLine);
    EXPECT_EQ(console.receive(2), "A\n");
    EXPECT_EQ(remote.receive(1), "x");
}

TEST_F(RealHostTest, WaitReturnsWhenAWantedSourceHasData) {
    struct Case {
        const char* name;
        unsigned sources;
        bool key;
    };
    for (const Case c : {Case{"line byte", kWaitLine | kWaitKey, false}, Case{"key", kWaitKey, true}}) {
        SCOPED_TRACE(c.name);
        std::thread far([&] {
            std::this_thread::sleep_for(100ms);
            (c.key ? console : remote).send("k");
        });
        const Micros deadline = host.now() + kNeverReached;
        host.waitUntil(deadline, c.sources);
        far.join();
        EXPECT_LT(host.now(), deadline);
        if (c.key) {
            ASSERT_TRUE(host.keyReady());
            EXPECT_EQ(host.takeKey(), 'k');
        } else {
            ASSERT_TRUE(line.readable());
            EXPECT_EQ(test::readByte(line), 'k');
        }
    }
}

TEST_F(RealHostTest, WaitReturnsAtOnceWhenAWantedSourceIsAlreadyReady) {
    console.send("q");
    while (!host.keyReady()) host.waitUntil(host.now() + kNeverReached, kWaitKey);
    const Micros deadline = host.now() + kNeverReached;
    host.waitUntil(deadline, kWaitKey);
    EXPECT_LT(host.now(), deadline);
    EXPECT_EQ(host.takeKey(), 'q');
}

// A transfer waits for the line alone: its console output is gathered, yet shown while
// the wait goes on, and a key typed meanwhile is taken in by that same wait.
TEST_F(RealHostTest, AWaitForTheLineAloneShowsOutputAndTakesKeysWhileItLasts) {
    host.consoleWrite('A');
    host.waitUntil(host.now(), kWaitLine);
    host.consoleWrite('B');
    std::string shown;
    std::thread far([&] {
        shown = console.receive(2, 10000);
        console.send("k");
        std::this_thread::sleep_for(100ms);
        remote.send("x");
    });
    const Micros deadline = host.now() + kNeverReached;
    while (!line.readable() && host.now() < deadline) host.waitUntil(deadline, kWaitLine);
    far.join();
    EXPECT_EQ(shown, "AB");
    EXPECT_LT(host.now(), deadline);
    ASSERT_TRUE(host.keyReady());
    EXPECT_EQ(host.takeKey(), 'k');
    EXPECT_EQ(test::readByte(line), 'x');
}

// A record on a slow line comes a byte at a time. Waited for as a run, it wakes the
// wait about once instead of once a byte; a run cut short still wakes it, in about the
// time the run needs at the line's speed, and the next byte wakes the next wait again.
TEST_F(RealHostTest, ARunOnASlowLineWakesTheWaitOnceAndARunCutShortStillWakesIt) {
    constexpr size_t kRun = 132;
    line.setSpeed(2400);  // the run's time, twice over: about 1.1 s
    for (const size_t sent : {kRun, size_t{20}}) {
        SCOPED_TRACE(sent);
        std::thread far([&] {
            for (size_t i = 0; i < sent; ++i) {
                remote.send(std::string(1, static_cast<char>('a' + i % 26)));
                std::this_thread::sleep_for(500us);
            }
        });
        const Micros deadline = host.now() + kNeverReached;
        size_t got = 0;
        int wakes = 0;
        while (got < sent && host.now() < deadline) {
            line.awaitRun(kRun - got);
            host.waitUntil(deadline, kWaitLine);
            ++wakes;
            while (line.readable()) {
                test::readByte(line);
                ++got;
            }
        }
        far.join();
        EXPECT_EQ(got, sent);
        EXPECT_LE(wakes, 5);
        EXPECT_LT(host.now(), deadline);

        remote.send("z");
        host.waitUntil(deadline, kWaitLine);
        EXPECT_LT(host.now(), deadline);
        ASSERT_TRUE(line.readable());
        EXPECT_EQ(test::readByte(line), 'z');
    }
}

// A transfer at speed, as the receive loop runs it: a wait for the line, what came
// taken, a look at the keyboard. The waits are then the line's reads, and still a
// key typed and the break key are heard while the bytes stream in.
TEST_F(RealHostTest, WhileBytesStreamInTheWaitsForTheLineHearKeysAndTheBreakKey) {
    constexpr size_t kChunk = 133;
    constexpr size_t kChunks = 8000;
    constexpr size_t kTotal = kChunk * kChunks;
    std::atomic<bool> streaming{true};
    std::atomic<bool> breakWhileStreaming{false};
    std::thread far([&] {
        const std::string chunk(kChunk, 'r');
        for (size_t i = 0; i < kChunks; ++i) {
            remote.send(chunk);
            std::this_thread::sleep_for(100us);
            pollfd watch{remote.master, POLLIN, 0};
            if (!breakWhileStreaming && poll(&watch, 1, 0) == 1 && remote.receive(1, 0) == "\x03")
                breakWhileStreaming = true;
        }
        streaming = false;
    });
    size_t got = 0;
    bool typed = false;
    bool keyWhileStreaming = false;
    bool broke = false;
    const Micros deadline = host.now() + kNeverReached;
    while (got < kTotal && host.now() < deadline) {
        host.waitUntil(host.now() + 1s, kWaitLine);
        while (line.readable()) {
            test::readByte(line);
            ++got;
        }
        if (!typed && got >= kTotal / 4) {
            console.send("k");
            typed = true;
        }
        if (typed && !broke && host.keyReady()) {
            EXPECT_EQ(host.takeKey(), 'k');
            keyWhileStreaming = streaming;
            kill(getpid(), SIGINT);
            broke = true;
        }
    }
    far.join();
    EXPECT_EQ(got, kTotal);
    EXPECT_TRUE(keyWhileStreaming);
    EXPECT_TRUE(breakWhileStreaming);
}

TEST_F(RealHostTest, AnIdleWaitSleepsUntilTheDeadline) {
    struct Case {
        const char* name;
        unsigned sources;
        bool lineChatter;  // the remote talks while nobody waits for the line
    };
    const Case cases[] = {
        {"nothing happens", kWaitKey | kWaitLine, false},
        {"a transfer's wait on a quiet line", kWaitLine, false},
        {"a slice of a longer wait on a quiet line", kWaitLine | kWaitSlice, false},
        {"a plain pause", 0, false},
        {"line data while waiting for keys", kWaitKey, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string chatter = test::patternBytes(64 * 1024);
        std::thread sender;
        if (c.lineChatter) sender = std::thread([&] { remote.send(chatter); });
        const Micros cpuBefore = threadCpuTime();
        const Micros deadline = host.now() + kIdleWait;
        while (host.now() < deadline) host.waitUntil(deadline, c.sources);
        EXPECT_LT(threadCpuTime() - cpuBefore, kIdleCpuAllowance);
        EXPECT_FALSE(host.keyReady());
        if (c.lineChatter) {
            // Nothing of it was lost while it waited unread.
            std::string got;
            while (got.size() < chatter.size()) {
                if (test::lookForBytes(line)) {
                    got.push_back(static_cast<char>(test::readByte(line)));
                } else {
                    host.waitUntil(host.now() + 3s, kWaitLine);
                    if (!test::lookForBytes(line)) break;
                }
            }
            EXPECT_EQ(test::firstDifference(got, chatter), std::string::npos);
        }
        if (sender.joinable()) sender.join();
    }
}

TEST_F(RealHostTest, TheBreakKeySendsEtxToTheLineAndTheWaitReturns) {
    enum class When { beforeTheWait, duringTheWait, beforeALookAtTheKeyboard };
    for (const When when : {When::beforeTheWait, When::duringTheWait, When::beforeALookAtTheKeyboard}) {
        SCOPED_TRACE(static_cast<int>(when));
        test::writeByte(line, 'a');
        std::thread sender;
        if (when == When::duringTheWait) {
            sender = std::thread([] {
                std::this_thread::sleep_for(100ms);
                kill(getpid(), SIGINT);
            });
        } else {
            raise(SIGINT);
        }
        if (when == When::beforeALookAtTheKeyboard) {
            EXPECT_FALSE(host.keyReady());
        } else {
            const Micros deadline = host.now() + kNeverReached;
            host.waitUntil(deadline, kWaitKey);
            EXPECT_LT(host.now(), deadline);
        }
        if (sender.joinable()) sender.join();
        EXPECT_EQ(remote.receive(2), "a\x03");
        // The program goes on as before.
        test::writeByte(line, 'b');
        host.waitUntil(host.now(), kWaitLine);
        EXPECT_EQ(remote.receive(1), "b");
    }
}

TEST_F(RealHostTest, AVanishedLineIsToldOnceAndTheWaitStillSleeps) {
    remote.closeMaster();
    const Micros cpuBefore = threadCpuTime();
    const Micros deadline = host.now() + kIdleWait;
    while (host.now() < deadline) host.waitUntil(deadline, kWaitLine | kWaitKey);
    EXPECT_LT(threadCpuTime() - cpuBefore, kIdleCpuAllowance);
    EXPECT_TRUE(line.lost());
    EXPECT_EQ(screen(), "\r\n<< Line lost: " + remote.slavePath + " (a pty is not reopened) >>\r\n");
    test::writeByte(line, 'x');
    host.waitUntil(host.now(), kWaitLine);
    EXPECT_FALSE(test::lookForBytes(line));
}

TEST(RealHost, ALineThatComesBackIsToldAtTheWaitThatReopensIt) {
    SignalGuard guard;
    TempDir dir;
    const std::string port = dir / "port";
    auto first = std::make_unique<PtyPair>();
    ASSERT_EQ(symlink(first->slavePath.c_str(), port.c_str()), 0);
    PtyPair console;
    // Ptys standing in for a serial port that is pulled out and plugged in again.
    const auto samePort = [](const std::string&, dev_t) {
        return DeviceIdentity{DeviceIdentity::Kind::port, "the port"};
    };
    SteadyClock clock;
    TtyLine line = TtyLine::open(port, clock, {.configure = true, .lock = false, .identify = samePort}).value();
    ConsoleTty tty(console.slave, console.slave);
    RealHost host(tty, line, clock);
    line.setNotice([&](const std::string& text) { host.notice(text); });

    first->closeMaster();
    host.waitUntil(host.now() + 100ms, kWaitLine);
    ASSERT_TRUE(line.lost());
    PtyPair second;
    unlink(port.c_str());
    ASSERT_EQ(symlink(second.slavePath.c_str(), port.c_str()), 0);

    // Nothing to read, so only the line's own timer can reopen it inside this wait.
    const Micros deadline = host.now() + 1500ms;
    while (host.now() < deadline) host.waitUntil(deadline, kWaitKey);
    EXPECT_FALSE(line.lost());
    EXPECT_EQ(console.receive(4096, 200), "\r\n<< Line lost: " + port + " >>\r\n\r\n<< Line back: " + port + " >>\r\n");
}

// A host whose console is a pair of pipes, as a script's is, on a pty line.
struct PipedConsoleHost {
    SignalGuard guard;
    int input[2]{-1, -1};
    int output[2]{-1, -1};
    PtyPair remote;
    SteadyClock clock;
    TtyLine line = TtyLine::open(remote.slavePath, clock, {.configure = true, .lock = false}).value();
    std::optional<ConsoleTty> tty;
    std::optional<RealHost> host;

    PipedConsoleHost() {
        if (pipe(input) != 0 || pipe(output) != 0) throw std::runtime_error("pipe failed");
        tty.emplace(input[0], output[1]);
        host.emplace(*tty, line, clock);
    }
    ~PipedConsoleHost() {
        host.reset();
        tty.reset();
        for (int fd : {input[0], input[1], output[0], output[1]})
            if (fd >= 0) close(fd);
    }
    void endInput() {
        close(input[1]);
        input[1] = -1;
    }
};

TEST(RealHost, AConsoleWhoseInputEndedSaysSoAndTheWaitSleeps) {
    PipedConsoleHost piped;
    RealHost& host = *piped.host;
    ASSERT_EQ(write(piped.input[1], "x", 1), 1);
    piped.endInput();
    const Micros cpuBefore = threadCpuTime();
    const Micros deadline = host.now() + kIdleWait;
    while (host.now() < deadline) {
        host.waitUntil(deadline, kWaitKey);
        if (host.keyReady()) {
            EXPECT_EQ(host.takeKey(), 'x');
        }
    }
    EXPECT_LT(threadCpuTime() - cpuBefore, kIdleCpuAllowance);
    EXPECT_FALSE(host.keyReady());
    EXPECT_TRUE(host.keyboardEnded());
}

// A script's last line waits unread while the program pauses for the line (the
// modem's reset): the ended input must not wake each wait again.
TEST(RealHost, AnEndedInputWithAKeyLeftUnreadLetsTheWaitForTheLineSleep) {
    PipedConsoleHost piped;
    RealHost& host = *piped.host;
    ASSERT_EQ(write(piped.input[1], "DOS\n", 4), 4);
    piped.endInput();
    ASSERT_TRUE(host.keyReady());
    const Micros cpuBefore = threadCpuTime();
    const Micros deadline = host.now() + kIdleWait;
    while (host.now() < deadline) host.waitUntil(deadline, kWaitLine);
    EXPECT_LT(threadCpuTime() - cpuBefore, kIdleCpuAllowance);
    EXPECT_EQ(host.takeKey(), 'D');
}

TEST(RealHost, AWaitForKeysReturnsWhenTheConsoleInputEnds) {
    PipedConsoleHost piped;
    RealHost& host = *piped.host;
    std::thread writerLeaves([&] {
        std::this_thread::sleep_for(100ms);
        piped.endInput();
    });
    const Micros deadline = host.now() + kNeverReached;
    host.waitUntil(deadline, kWaitKey);
    writerLeaves.join();
    EXPECT_LT(host.now(), deadline);
    EXPECT_TRUE(host.keyboardEnded());
}

}  // namespace
}  // namespace vandro
