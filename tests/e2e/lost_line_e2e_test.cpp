// A line on a pty whose far end dies: the pty's number goes to the next pty anyone
// opens, and that session must never reach the screen nor get the user's keys.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

// socat giving a pty under a link of its own, its far end echoing what it gets.
struct EchoingPty {
    pid_t pid = -1;
    explicit EchoingPty(const std::string& link) {
        const std::string address = "pty,raw,echo=0,link=" + link;
        std::vector<char*> argv{const_cast<char*>("socat"), const_cast<char*>(address.c_str()),
                                const_cast<char*>("PIPE"), nullptr};
        if (posix_spawnp(&pid, "socat", nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    }
    ~EchoingPty() { kill(SIGKILL); }
    void kill(int sig) {
        if (pid <= 0) return;
        ::kill(pid, sig);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// A pty of someone else's, raw, with its master for the test.
struct Stranger {
    int master = -1;
    int slave = -1;
    std::string name;
    Stranger() {
        char path[256];
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return;
        name = path;
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    ~Stranger() {
        close(master);
        close(slave);
    }
};

TEST(LostLine, APtyWhoseFarEndDiedIsNotOpenedAgainWhenItsNumberIsReused) {
    if (!commandExists("socat")) GTEST_SKIP() << "needs socat";
    TempDir dir;
    const std::string link = dir / "modem";
    EchoingPty far(link);
    ASSERT_GT(far.pid, 0);
    for (int i = 0; i < 100 && !std::filesystem::exists(link); ++i) std::this_thread::sleep_for(20ms);
    const std::string number = std::filesystem::read_symlink(link);

    Vandro v({"--line", link, "--nolock", "T"}, dir.path());
    ASSERT_TRUE(v.expect("\r\n")) << v.screen();
    v.type("ping");
    ASSERT_TRUE(v.expect("ping")) << v.screen();

    far.kill(SIGKILL);  // the link stays behind, pointing at the pty's number
    ASSERT_TRUE(v.expect("<< Line lost: " + link + " (a pty is not reopened) >>")) << v.screen();

    std::vector<std::unique_ptr<Stranger>> opened;
    while (opened.size() < 64 && (opened.empty() || opened.back()->name != number))
        opened.push_back(std::make_unique<Stranger>());
    if (opened.back()->name != number) GTEST_SKIP() << "another process took " << number;
    const Stranger& stranger = *opened.back();
    ASSERT_EQ(::write(stranger.master, "SECRET", 6), 6);

    // Longer than a reopen takes, keys typed all along.
    for (int i = 0; i < 6; ++i) {
        v.type("keys");
        std::this_thread::sleep_for(400ms);
    }
    EXPECT_EQ(v.screen().find("SECRET"), std::string::npos) << v.screen();
    EXPECT_EQ(v.screen().find("Line back"), std::string::npos) << v.screen();
    pollfd watch{stranger.master, POLLIN, 0};
    EXPECT_EQ(poll(&watch, 1, 0), 0) << "the keys went to someone else's session";

    v.type("\x05");
    ASSERT_TRUE(v.expect("COMMAND: ")) << v.screen();
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

}  // namespace
}  // namespace vandro::e2e
