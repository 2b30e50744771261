// The built-in modem against a real telnet daemon: a book entry of kind telnet on
// 127.0.0.1, a shell on the far side, and XMODEM both ways through the daemon's own
// end-of-line and escape rules.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "e2e/harness.h"
#include "e2e/loopback.h"
#include "e2e/telnet_daemon.h"

namespace vandro::e2e {
namespace {

const std::string kPrompt = "A>>COMMAND: ";

// The file the tests move: every byte the daemon's rules touch, in runs and alone,
// CR before each of NUL, LF, CR and IAC, and random bytes between.
std::string awkwardData(size_t size) {
    const std::string pattern = std::string("\r\0\r\n\r\r\xFF\xFF\r\xFF\0\0\r", 13) + "\n\xFF\r";
    std::string data;
    unsigned seed = 1;
    while (data.size() < size) {
        data += pattern;
        data += randomBytes(40, seed++);
        data += std::string(17, '\r') + std::string(9, '\0') + std::string(11, '\xFF');
    }
    data.resize(size);
    return data;
}

class TelnetdSession : public ::testing::Test {
protected:
    void SetUp() override { begin({}); }

    // vandro with `options`, called into the daemon's shell.
    void begin(const std::vector<std::string>& options) {
        if (access(kTelnetd, X_OK) != 0 || !commandExists("sx") || !commandExists("rx") || !commandExists("socat"))
            GTEST_SKIP() << "needs inetutils-telnetd, lrzsz and socat";
        ASSERT_TRUE(daemon_.ok());
        home_.write("modem.book", "555-0123 127.0.0.1:" + std::to_string(daemon_.port()) + " telnet\n");
        std::vector<std::string> arguments{"--modem-book", home_.file("modem.book")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        vandro_ = std::make_unique<Vandro>(arguments, home_.path());
        ASSERT_TRUE(vandro_->expect(kPrompt));
        vandro_->type("CAL 555-0123\r");
        ASSERT_TRUE(vandro_->expect(kConnected + kTerminalNow, 20s)) << vandro_->screen();
        // The shell's first prompt, then one of our own in the remote directory.
        // The prompt is written in two quoted halves so that its echo does not match it.
        vandro_->type("PS1='remote-''ready> '; cd " + remote_.path() + "\r");
        ASSERT_TRUE(vandro_->expect(kShellPrompt, 20s)) << vandro_->screen();
    }

    void shell(const std::string& command) {
        vandro_->type(command + "\r");
        ASSERT_TRUE(vandro_->expect(command + "\r\n", 10s)) << vandro_->screen();
    }

    TelnetDaemon daemon_;
    TempDir home_;
    TempDir remote_;
    std::unique_ptr<Vandro> vandro_;
};

TEST_F(TelnetdSession, NegotiationLeavesNothingOnTheScreen) {
    shell("printf 'x%sy\\n' ok");
    ASSERT_TRUE(vandro_->expect("xoky\r\n" + kShellPrompt)) << vandro_->screen();
    const std::string screen = vandro_->screen();
    const size_t afterConnect = screen.find(kTerminalNow) + kTerminalNow.size();
    for (size_t i = afterConnect; i < screen.size(); ++i) {
        const auto c = static_cast<uint8_t>(screen[i]);
        EXPECT_TRUE(c == '\r' || c == '\n' || (c >= ' ' && c < 0x7F))
            << "byte " << int(c) << " at " << i << " in " << screen.substr(afterConnect);
    }
}

TEST_F(TelnetdSession, RemoteSxAndSxKToRAndSToRemoteRx) {
    const std::string down = awkwardData(64 * 1024);
    remote_.write("DOWN.BIN", down);
    shell("sx DOWN.BIN 2>/dev/null");
    vandro_->type("\x05");
    ASSERT_TRUE(vandro_->expect(kPrompt));
    vandro_->type("R DOWN.BIN\r");
    ASSERT_TRUE(vandro_->expect("[Transfer completed]\r\n\x07", 120s)) << vandro_->screen();
    ASSERT_TRUE(home_.read("DOWN.BIN") == down) << "received file differs";
    // sx flushes its terminal as it leaves, and the daemon sends a Synch for it: the
    // shell's prompt follows with nothing of it on the screen.
    ASSERT_TRUE(vandro_->expect(kShellPrompt, 20s)) << vandro_->screen();
    ASSERT_TRUE(vandro_->screen().ends_with("[Transfer completed]\r\n\x07" + kShellPrompt)) << vandro_->screen();

    // The same file in 1K blocks.
    shell("sx -k DOWN.BIN 2>/dev/null");
    vandro_->type("\x05");
    ASSERT_TRUE(vandro_->expect(kPrompt));
    vandro_->type("R DOWN1K.BIN\r");
    ASSERT_TRUE(vandro_->expect("[Transfer completed]\r\n\x07", 120s)) << vandro_->screen();
    ASSERT_TRUE(home_.read("DOWN1K.BIN") == down) << "received file differs";
    ASSERT_TRUE(vandro_->expect(kShellPrompt, 20s)) << vandro_->screen();
    ASSERT_TRUE(vandro_->screen().ends_with("[Transfer completed]\r\n\x07" + kShellPrompt)) << vandro_->screen();

    const std::string up = awkwardData(20000);
    home_.write("UP.BIN", up);
    // rx on the daemon's terminal flushes it as it leaves, a few milliseconds after
    // writing its last ACK: a daemon that has not read the ACK by then (a loaded
    // machine) loses it, and the EOT sent again reaches the shell. socat keeps the
    // terminal raw and gives rx a socket of its own, so the ACK is never flushed.
    shell("socat STDIO,rawer 'SYSTEM:rx -c UP.BIN 2>/dev/null'");
    vandro_->type("\x05");
    ASSERT_TRUE(vandro_->expect(kPrompt));
    vandro_->type("S UP.BIN\r");
    ASSERT_TRUE(vandro_->expect("[Transfer completed]\r\n\x07", 120s)) << vandro_->screen();
    ASSERT_TRUE(vandro_->expect(kShellPrompt, 20s)) << vandro_->screen();
    EXPECT_TRUE(remote_.read("UP.BIN") == paddedToRecords(up)) << "sent file differs";
}

// The console's size, as a user who resizes the window sets it (SIGWINCH follows).
void resizeConsoleOf(pid_t pid, unsigned short columns, unsigned short rows) {
    const int console = open(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(console, 0);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    EXPECT_EQ(ioctl(console, TIOCSWINSZ, &size), 0);
    close(console);
}

// The shell on the far side runs with the terminal type the classic terminal shows
// (ANSI) and the console's size, and follows the window when it changes.
TEST_F(TelnetdSession, TheRemoteShellHasTheTerminalTypeAndTheWindowSize) {
    shell("echo \"[$TERM]\"");
    EXPECT_TRUE(vandro_->expect("[ansi]\r\n" + kShellPrompt)) << vandro_->screen();
    shell("stty size");
    EXPECT_TRUE(vandro_->expect("25 80\r\n" + kShellPrompt)) << vandro_->screen();
    resizeConsoleOf(vandro_->pid(), 100, 30);
    // The size reaches the shell's terminal once vandro next waits; ask until it has.
    bool resized = false;
    for (int i = 0; i < 20 && !resized; ++i) {
        shell("stty size");
        resized = vandro_->expect("30 100\r\n" + kShellPrompt, 500ms);
    }
    EXPECT_TRUE(resized) << vandro_->screen();
}

// With an 8-bit terminal the console's own type reaches the shell.
class TelnetdSession8Bit : public TelnetdSession {
protected:
    void SetUp() override {
        const char* before = std::getenv("TERM");
        const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
        setenv("TERM", "xterm-256color", 1);
        begin({"--8bit"});
        if (saved)
            setenv("TERM", saved->c_str(), 1);
        else
            unsetenv("TERM");
    }
};

TEST_F(TelnetdSession8Bit, TheRemoteShellHasTheConsolesTerminalType) {
    shell("echo \"[$TERM]\"");
    EXPECT_TRUE(vandro_->expect("[xterm-256color]\r\n" + kShellPrompt)) << vandro_->screen();
}

}  // namespace
}  // namespace vandro::e2e
