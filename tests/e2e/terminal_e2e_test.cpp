// Terminal mode as a user meets it: the real binary on a pty console with its line on
// a pty pair, and the test as the remote system on the other side.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

constexpr char XON = 0x11, XOFF = 0x13;
// A key the test types to mark a point in what the program sends to the line.
constexpr char kMarker = '!';
const std::string kPrompt = "A>>COMMAND: ";

// Lines of printable text with CR LF, as a remote system sends them.
std::string textLines(size_t bytes) {
    std::string s;
    for (size_t n = 0; s.size() < bytes; ++n)
        s += "line " + std::to_string(n) + " of the text the remote side sends to be captured\r\n";
    s.resize(bytes);
    return s;
}

// The remote side sending `data` in small pieces while honouring XOFF/XON, and
// counting the pauses it was asked for up to the marker.
class FlowControlledSender {
public:
    FlowControlledSender(int fd, std::string data) : fd_(fd), data_(std::move(data)) {
        thread_ = std::thread([this] { run(); });
    }
    ~FlowControlledSender() {
        stop_ = true;
        thread_.join();
    }
    bool done() const { return done_; }
    int pauses() const { return pauses_; }
    int resumes() const { return resumes_; }
    bool unexpected() const { return unexpected_; }
    // Waits until the marker has come from the line (or the time is up): by then every
    // XOFF and XON the program sent before it has been counted.
    bool waitForMarker(Millis limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!marked_) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    void takeInput() {
        char buf[256];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == XOFF && !paused_) {
                paused_ = true;
                ++pauses_;
            } else if (buf[i] == XON && paused_) {
                paused_ = false;
                ++resumes_;
            } else if (buf[i] == kMarker && !marked_) {
                marked_ = true;
            } else {
                unexpected_ = true;
            }
        }
    }
    void run() {
        size_t sent = 0;
        while (!stop_) {
            pollfd p{fd_, static_cast<short>(POLLIN | (paused_ || sent == data_.size() ? 0 : POLLOUT)), 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (p.revents & POLLIN) takeInput();
            if (paused_ || !(p.revents & POLLOUT) || sent == data_.size()) continue;
            const size_t piece = std::min<size_t>(256, data_.size() - sent);
            const ssize_t n = ::write(fd_, data_.data() + sent, piece);
            if (n > 0) sent += static_cast<size_t>(n);
            if (sent == data_.size()) done_ = true;
        }
    }
    int fd_;
    std::string data_;
    std::atomic<bool> stop_{false}, done_{false}, paused_{false}, unexpected_{false}, marked_{false};
    std::atomic<int> pauses_{0}, resumes_{0};
    std::thread thread_;
};

TEST(TerminalE2e, WhatThePeerSendsIsShownAndWhatIsTypedReachesThePeer) {
    TempDir dir;
    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock"}, dir.path());
    ASSERT_TRUE(v.expect(kPrompt));
    line.readFor(300ms);  // the modem texts of the start-up
    v.type("L\r");
    ASSERT_TRUE(v.expect("L\r\n"));
    v.type("x");
    ASSERT_NE(line.readUntil("x", 5s).find('x'), std::string::npos);  // the loop runs
    line.write("Welcome to the remote system\r\n");
    ASSERT_TRUE(v.expect("Welcome to the remote system\r\n")) << v.screen();
    v.type("hello\r");
    EXPECT_EQ(line.readUntil("hello\r\n", 5s), "hello\r\n");  // L mode: LF after CR
    ASSERT_TRUE(v.expect("hello\r\n"));
    v.type("\x05");
    ASSERT_TRUE(v.expect("\r\n\x1BY\r\n" + kPrompt));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

TEST(TerminalE2e, ACaptureOfHundredsOfKilobytesReachesTheFileByteForByte) {
    TempDir dir;
    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock", "T", "CAP.TXT"}, dir.path());
    ASSERT_TRUE(v.expect("** Memory buffer available **\r\n"));
    v.type("\x19");
    ASSERT_TRUE(v.expect("** Memory buffer open **\r\n\n;"));
    const std::string data = textLines(400 * 1024) + "END OF THE TEXT";
    {
        FlowControlledSender sender(line.master(), data);
        ASSERT_TRUE(v.expect("END OF THE TEXT", 120s)) << "the end of the text was not shown";
        // The last flush may not be over yet (it shows what came after its XOFF
        // before it sends the XON), and a loaded machine may leave the sender's input
        // unread for a while. A key typed now reaches the line after all of it.
        v.type(std::string(1, kMarker));
        ASSERT_TRUE(sender.waitForMarker(10s)) << "the typed key did not reach the line";
        EXPECT_TRUE(sender.done());
        EXPECT_FALSE(sender.unexpected());
        // Every full buffer paused the sender once and released it again; a buffer
        // takes 16,186 bytes less what the previous flush left in it (58 to 186).
        EXPECT_GE(sender.pauses(), static_cast<int>(data.size() / 16186));
        EXPECT_LE(sender.pauses(), static_cast<int>(data.size() / 16000 + 1));
        EXPECT_EQ(sender.resumes(), sender.pauses());
    }
    v.type("\x05");
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("WRT\r");
    ASSERT_TRUE(v.expect(kPrompt));
    const auto file = dir.read("CAP.TXT");
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->size(), (data.size() + 1 + 127) / 128 * 128);
    EXPECT_TRUE(file->substr(0, data.size()) == data) << "the file differs from what was sent";
    EXPECT_EQ((*file)[data.size()], '\x1A');
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

TEST(TerminalE2e, AConsoleThatFallsBehindLosesNoLineBytes) {
    TempDir dir;
    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock", "T"}, dir.path());
    ASSERT_TRUE(v.expect("for IBM-PC\r\n"));
    v.type("x");
    ASSERT_NE(line.readUntil("x", 5s).find('x'), std::string::npos);  // the loop runs
    const std::string data = textLines(2 * 1024 * 1024) + "END OF THE TEXT";
    // Nobody reads the console for a second while the remote floods the line: the
    // console and the line back up into the kernel, and nothing may be dropped.
    {
        FlowControlledSender flood(line.master(), data);
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(v.expect("END OF THE TEXT", 120s));
        EXPECT_FALSE(flood.unexpected());
    }
    const std::string screen = v.screen();
    const size_t start = screen.find("for IBM-PC\r\n") + std::string("for IBM-PC\r\n").size();
    EXPECT_TRUE(screen.substr(start) == data) << "the screen differs from what was sent";
    v.type("\x05");
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

TEST(TerminalE2e, AnUploadReachesThePeerAsTheSettingsSay) {
    TempDir dir;
    dir.write("UP.TXT", "line one\r\nline two\r\n\x1Anever sent");
    // No LF after CR, and each CR waits for the remote's XON.
    const std::string image = writePatchImage(dir, [](ConfigBlock& c) {
        c.set_lfAfterCr(0);
        c.set_xonWait(0xFF);
    });
    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock", "--patch", image, "T"}, dir.path());
    ASSERT_TRUE(v.expect("for IBM-PC\r\n"));
    v.type("\x14");
    ASSERT_TRUE(v.expect("(RET to quit): "));
    v.type("up.txt\r");
    ASSERT_TRUE(v.expect("(Y/N): "));
    v.type("N");
    EXPECT_EQ(line.readUntil("line one\r", 5s), "line one\r");
    EXPECT_EQ(line.readFor(300ms), "") << "the upload must hold for XON";
    line.write(std::string(1, XON));
    EXPECT_EQ(line.readUntil("line two\r", 5s), "line two\r");
    line.write(std::string(1, XON));
    ASSERT_TRUE(v.expect("line one\r\nline two\r\n\r\n[Transfer completed]\r\n\n(in Terminal-mode now)\r\n\n"))
        << v.screen();
    EXPECT_EQ(line.readFor(300ms), "");
    line.write("back in terminal mode");
    ASSERT_TRUE(v.expect("back in terminal mode"));
    v.type("\x05");
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

TEST(TerminalE2e, FunctionKeyAndLogonTextGoToThePeer) {
    TempDir dir;
    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock", "T"}, dir.path());
    ASSERT_TRUE(v.expect("for IBM-PC\r\n"));
    v.type("^0");
    EXPECT_EQ(line.readUntil("DIR \r", 5s), "DIR \r");
    v.type("\x0F");
    EXPECT_EQ(line.readUntil("ANNA;BLACK\r\n", 5s), "ANNA;BLACK\r\n");
    v.type("\x05");
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

}  // namespace
}  // namespace vandro::e2e
