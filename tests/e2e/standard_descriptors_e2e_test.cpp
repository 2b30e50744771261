// A program started with one of its standard descriptors closed: the line must not
// take its number, so the line is never read as the keyboard nor written as the screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

// vandro with descriptor `closed` shut and the other two of 0-2 on /dev/null; its
// exit status, or -1 when it did not end within the limit (it is killed then).
int runWithClosed(int closed, const std::vector<std::string>& args, const std::string& cwd, Millis limit) {
    std::vector<std::string> full = {vandroBinary()};
    full.insert(full.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd)
            if (fd != closed && fd != null) dup2(null, fd);
        if (null > 2) close(null);
        close(closed);
        std::vector<char*> argv;
        for (const std::string& a : full) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
}

TEST(StandardDescriptors, AClosedKeyboardLeavesTheLineToTheTransfer) {
    ASSERT_TRUE(commandExists("sx"));
    TempDir home;
    TempDir peerDir;
    LinePty line;
    const std::string data = randomBytes(3000, 5);
    peerDir.write("SOURCE.BIN", data);
    Peer sx({"sx", "-b", "SOURCE.BIN"}, line.master(), peerDir.path());
    // The run takes the file, then leaves at its first look for a key: there is no
    // keyboard.
    const int status = runWithClosed(0, {"--line", line.slaveName(), "--nolock", "R", "IN.BIN"}, home.path(), 60s);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sx.wait(10s), 0) << sx.stderrText();
    EXPECT_EQ(home.read("IN.BIN"), paddedToRecords(data));
}

TEST(StandardDescriptors, AClosedScreenNeverWritesOntoTheLine) {
    TempDir home;
    LinePty line;
    // A direct cable sends no modem command: all the line could get is the screen.
    const int status = runWithClosed(1, {"--line", line.slaveName(), "--nolock", "--direct"}, home.path(), 20s);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(line.readFor(300ms), "");
}

}  // namespace
}  // namespace vandro::e2e
