/*
 * Tests locking at two levels: LockFile::take called directly, then TtyLine::open on a pty with
 * locking on or off. Each test that takes a lock passes a TempDir as the lock directory, so the
 * system's own lock files play no part. Expected contents come from pidText(), and real processes
 * play the holders: this one, its parent as a live stranger, or a child that has exited and been
 * reaped.
 */
#include "line/lock_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "line/tty_line.h"
#include "sim/pty_pair.h"

namespace vandro {
namespace {

using test::PtyPair;
using test::TempDir;

SteadyClock steadyClock;

std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Right-aligns the PID in ten columns and adds a newline: 1234 becomes six spaces, the four digits
// and the newline, 11 bytes.
std::string pidText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// A PID that belonged to a process a moment ago and now to none.
pid_t deadPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    // Until it is reaped, the exited child stays a zombie whose PID still exists, so a check for a
    // live process would find it.
    waitpid(child, nullptr, 0);
    return child;
}

TEST(LockFile, HoldsThePidAsTenDigitsAndIsRemovedAtTheEnd) {
    TempDir dir;
    const std::string expected = dir / "LCK..ttyS7";
    {
        LockFile lock = LockFile::take("/dev/ttyS7", dir.path()).value();
        EXPECT_EQ(lock.path(), expected);
        EXPECT_EQ(contentsOf(expected), pidText(getpid()));
        EXPECT_EQ(pidText(getpid()).size(), 11u);
    }
    EXPECT_FALSE(std::filesystem::exists(expected));
    // Nothing but the lock file was ever left behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LockFile, ALiveHolderIsReportedWithItsPidAndKeepsItsLock) {
    TempDir dir;
    const std::string lockPath = dir / "LCK..ttyS7";
    const std::string held = pidText(getppid());
    writeFile(lockPath, held);
    const Result<LockFile> lock = LockFile::take("/dev/ttyS7", dir.path());
    EXPECT_FALSE(lock.ok()) << "took a held lock";
    EXPECT_EQ(lock.error(), "/dev/ttyS7 is in use by process " + std::to_string(getppid()));
    EXPECT_EQ(contentsOf(lockPath), held);
}

TEST(LockFile, AStaleLockIsReplaced) {
    // Besides a dead process's PID, contents that name no process count as stale: plain text, an
    // empty file, a zero in the right width, and digits followed by letters, which must not pass
    // for PID 12.
    const std::string staleContents[] = {pidText(deadPid()), "garbage\n", "", "         0\n", "12ab\n"};
    for (const std::string& stale : staleContents) {
        SCOPED_TRACE(stale);
        TempDir dir;
        const std::string lockPath = dir / "LCK..ttyS7";
        writeFile(lockPath, stale);
        LockFile lock = LockFile::take("/dev/ttyS7", dir.path()).value();
        EXPECT_EQ(lock.path(), lockPath);
        EXPECT_EQ(contentsOf(lockPath), pidText(getpid()));
    }
}

TEST(LockFile, NoLockDirectoryMeansNoLockFileAndNoFailure) {
    TempDir dir;
    // A missing directory still gives a successful result; the empty path is what tells that no
    // file was made.
    LockFile lock = LockFile::take("/dev/ttyS7", dir / "missing").value();
    EXPECT_TRUE(lock.path().empty());
}

TEST(LockFile, IsNamedAfterTheDeviceBehindLinks) {
    PtyPair pty;
    TempDir dir;
    const std::string alias = dir / "modem";
    // The lock must carry the target's name, not the link's: for a slave at /dev/pts/5 that is
    // LCK..5, not LCK..modem.
    ASSERT_EQ(symlink(pty.slavePath.c_str(), alias.c_str()), 0);
    const std::string name = "LCK.." + std::filesystem::path(pty.slavePath).filename().string();
    EXPECT_EQ(LockFile::fileName(alias), name);
    EXPECT_EQ(LockFile::fileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
}

TEST(PortLock, ASecondOpenOfALockedPortIsRefusedWithTheHolder) {
    PtyPair pty;
    TempDir dir;
    const TtyOptions locked{.configure = true, .lock = true, .lockDirectory = dir.path()};
    TtyLine first = TtyLine::open(pty.slavePath, steadyClock, locked).value();
    const std::string lockPath = dir / LockFile::fileName(pty.slavePath);
    EXPECT_EQ(contentsOf(lockPath), pidText(getpid()));
    const Result<TtyLine> second = TtyLine::open(pty.slavePath, steadyClock, locked);
    EXPECT_FALSE(second.ok()) << "opened a locked port";
    // Both opens come from this process, so the holder named is its own PID: already holding the
    // port does not let it in twice.
    EXPECT_EQ(second.error(), inUseMessage(pty.slavePath, getpid()));
    // The refused open left the first one's lock file in place.
    EXPECT_EQ(contentsOf(lockPath), pidText(getpid()));
}

TEST(PortLock, AHeldLockFileRefusesThePortWithoutTouchingIt) {
    PtyPair pty;
    TempDir dir;
    writeFile(dir / LockFile::fileName(pty.slavePath), pidText(getppid()));
    termios before = test::settingsOf(pty.slave);
    EXPECT_FALSE(
        TtyLine::open(pty.slavePath, steadyClock, {.configure = true, .lock = true, .lockDirectory = dir.path()}).ok());
    // Both descriptors would share one set of terminal settings, so a port left in raw mode would
    // show here as cleared flags such as ICANON and ECHO.
    EXPECT_EQ(test::settingsOf(pty.slave).c_lflag, before.c_lflag);
    // Nor is the device left locked.
    const int fd = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_TRUE(lockDevice(fd));
    close(fd);
}

TEST(PortLock, NoLockOpensALockedPortAndMakesNoLockFile) {
    PtyPair pty;
    TempDir dir;
    const TtyOptions noLock{.configure = true, .lock = false, .lockDirectory = dir.path()};
    TtyLine first = TtyLine::open(pty.slavePath, steadyClock, noLock).value();
    EXPECT_TRUE(TtyLine::open(pty.slavePath, steadyClock, noLock).ok());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace vandro
