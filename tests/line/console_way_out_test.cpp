#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "line/lock_file.h"
#include "platform/console_tty.h"
#include "platform/raw_console.h"
#include "platform/signals.h"
#include "sim/pty_pair.h"

namespace vandro {
namespace {

using test::expectRaw;
using test::PtyPair;
using test::sameSettings;
using test::settingsOf;
using test::TempDir;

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
    LockFile lock = LockFile::take("/dev/ttyS7", lockDirectory).value();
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
