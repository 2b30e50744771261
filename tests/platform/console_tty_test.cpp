#include "platform/console_tty.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "line/lock_file.h"
#include "platform/signals.h"
#include "sim/pty_pair.h"

namespace vandro {
namespace {

using test::PtyPair;
using test::settingsOf;
using test::TempDir;
using namespace std::chrono_literals;

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

void expectRaw(const termios& set) {
    EXPECT_EQ(set.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(set.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT | PARMRK), 0u);
    EXPECT_EQ(set.c_oflag & OPOST, 0u);
    EXPECT_EQ(set.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(set.c_cc[VMIN], 1);
    EXPECT_EQ(set.c_cc[VTIME], 0);
}

std::string readKeys(ConsoleTty& tty, size_t count) {
    std::string got;
    for (int idle = 0; got.size() < count && idle < 300;) {
        if (tty.pollKeys()) {
            got.push_back(static_cast<char>(tty.takeKey()));
        } else {
            ++idle;
            std::this_thread::sleep_for(10ms);
        }
    }
    return got;
}

TEST(ConsoleTty, RawModeIsAppliedOnAPtyConsoleAndTheSettingsFoundComeBack) {
    PtyPair console;
    const termios found = settingsOf(console.slave);
    ASSERT_NE(found.c_lflag & ICANON, 0u);
    {
        ConsoleTty tty(console.slave, console.slave);
        tty.enterRaw();
        EXPECT_TRUE(tty.isRaw());
        expectRaw(settingsOf(console.slave));
        tty.restore();
        EXPECT_TRUE(sameSettings(settingsOf(console.slave), found));
        tty.enterRaw();
        expectRaw(settingsOf(console.slave));
    }
    EXPECT_TRUE(sameSettings(settingsOf(console.slave), found));
}

TEST(ConsoleTty, KeysAndOutputPassUnchangedInRawMode) {
    PtyPair console;
    ConsoleTty tty(console.slave, console.slave);
    tty.enterRaw();
    // CR, Ctrl-C, XON, XOFF, Ctrl-Z, Ctrl-\, DEL, LF, 0xFF: none is taken by the tty.
    const std::string keys = "\r\x03\x11\x13\x1a\x1c\x7f\n\xff";
    console.send(keys);
    EXPECT_EQ(readKeys(tty, keys.size()), keys);

    const std::string screen = "A\nB\r\nC\t\x1b[H";
    tty.write(screen);
    tty.flush();
    EXPECT_EQ(console.receive(screen.size()), screen);
}

TEST(ConsoleTty, APipeConsoleWorksWithoutRawModeAndEnds) {
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    {
        ConsoleTty tty(input[0], output[1]);
        EXPECT_FALSE(tty.inputIsTty());
        EXPECT_NO_THROW(tty.enterRaw());
        ASSERT_EQ(write(input[1], "hi\n", 3), 3);
        close(input[1]);
        EXPECT_EQ(readKeys(tty, 3), "hi\n");
        EXPECT_FALSE(tty.pollKeys());
        EXPECT_TRUE(tty.inputEnded());

        tty.write("out\r\n");
        tty.flush();
        char got[8] = {};
        EXPECT_EQ(read(output[0], got, sizeof got), 5);
        EXPECT_STREQ(got, "out\r\n");
    }
    close(input[0]);
    close(output[0]);
    close(output[1]);
}

TEST(ConsoleTty, AScriptOnAPipeEndsEachLineInOneReturn) {
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    {
        ConsoleTty tty(input[0], STDOUT_FILENO);
        tty.takeLineFeedAsReturn();
        // LF alone, CR LF, CR alone, empty lines, and a CR LF split over two reads.
        const std::string first = "DIR\nA\r\nB\r\rC\r";
        ASSERT_EQ(write(input[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
        EXPECT_EQ(readKeys(tty, 11), "DIR\rA\rB\r\rC\r");
        ASSERT_EQ(write(input[1], "\nD\n\n", 4), 4);
        close(input[1]);
        EXPECT_EQ(readKeys(tty, 3), "D\r\r");
        EXPECT_FALSE(tty.pollKeys());
        EXPECT_TRUE(tty.inputEnded());
    }
    close(input[0]);
}

TEST(ConsoleTty, OutputWaitsForASlowConsoleAndDropsNothing) {
    PtyPair console;
    ConsoleTty tty(console.slave, console.slave);
    tty.enterRaw();
    const std::string screen = test::patternBytes(256 * 1024);
    std::string got;
    std::thread slowReader = test::slowReader(console, got, screen.size(), 1024, 100us);
    tty.write(screen);
    tty.flush();
    slowReader.join();
    EXPECT_EQ(got.size(), screen.size());
    EXPECT_EQ(test::firstDifference(got, screen), std::string::npos);
}

// The ways out that skip destructors, each in a child process with a raw pty
// console and a lock file: the console must come back as found and the lock file go.
// terminated and hungUp leave as the program does when its wait hands on the
// request; stuck never looks at the request, so only the third signal ends it.
enum class WayOut { terminated, hungUp, stuck, aborted, exited };

struct WayOutCase {
    WayOut way;
    const char* name;
    bool signaled;
    int status;  // exit status, or the signal that killed
};

void runChild(WayOut way, int consoleFd, const std::string& lockDirectory, int readyFd) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    SignalGuard guard;
    LockFile lock("/dev/ttyS7", lockDirectory);
    ConsoleTty tty(consoleFd, consoleFd);
    tty.enterRaw();
    char ready = 'r';
    if (write(readyFd, &ready, 1) != 1) _exit(90);
    switch (way) {
        case WayOut::aborted: std::abort();
        case WayOut::exited: std::exit(3);
        case WayOut::stuck:
            for (;;) pollWithSignals(nullptr, 0, kForever);
        default:
            while (endingSignal() == 0) pollWithSignals(nullptr, 0, kForever);
            std::exit(128 + endingSignal());
    }
}

TEST(ConsoleTty, EveryWayOutPutsTheConsoleBackAndRemovesTheLockFile) {
    const WayOutCase cases[] = {
        {WayOut::terminated, "SIGTERM", false, 128 + SIGTERM},
        {WayOut::hungUp, "SIGHUP", false, 128 + SIGHUP},
        {WayOut::stuck, "three SIGTERMs", false, 128 + SIGTERM},
        {WayOut::aborted, "abort", true, SIGABRT},
        {WayOut::exited, "std::exit", false, 3},
    };
    for (const WayOutCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair console;
        TempDir locks;
        const termios found = settingsOf(console.slave);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            runChild(c.way, console.slave, locks.path(), ready[1]);
            _exit(91);
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        const std::string lockPath = locks / "LCK..ttyS7";
        if (c.way == WayOut::terminated || c.way == WayOut::hungUp) {
            expectRaw(settingsOf(console.slave));
            EXPECT_TRUE(std::filesystem::exists(lockPath));
            kill(child, c.way == WayOut::terminated ? SIGTERM : SIGHUP);
        }
        if (c.way == WayOut::stuck) {
            for (int i = 0; i < 3; ++i) {
                expectRaw(settingsOf(console.slave));
                EXPECT_TRUE(std::filesystem::exists(lockPath));
                kill(child, SIGTERM);
                // Each signal must be taken before the next comes (they do not queue).
                usleep(100000);
            }
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.signaled) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.status);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), c.status);
        }
        EXPECT_TRUE(sameSettings(settingsOf(console.slave), found));
        EXPECT_FALSE(std::filesystem::exists(lockPath));
    }
}

}  // namespace
}  // namespace vandro
