// A remote that floods the line without a pause: every command that waits for the
// line to fall quiet still answers (DSC, BYE, a receive that starts and is cancelled),
// and an ending signal still ends the program through its exit path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

// Writes text to the line's far end as fast as it takes it, and reads whatever the
// program sends, until destroyed.
class Flood {
public:
    explicit Flood(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Flood() {
        stop_ = true;
        thread_.join();
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

private:
    void run() {
        const std::string chunk(4096, 'x');
        char sink[4096];
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        while (!stop_) {
            pollfd p{fd_, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (p.revents & POLLIN) static_cast<void>(::read(fd_, sink, sizeof sink));
            if (p.revents & POLLOUT) static_cast<void>(::write(fd_, chunk.data(), chunk.size()));
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::vector<std::string> onLine(const LinePty& line, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--line", line.slaveName(), "--nolock"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The limits below are generous for a loaded machine; on a quiet line each command
// takes a few seconds at most (the modem's pauses).
TEST(FloodE2e, DisconnectAndByeEndWhileTheRemoteFloods) {
    for (const std::string command : {"DSC", "BYE"}) {
        SCOPED_TRACE(command);
        TempDir home;
        LinePty line;
        Vandro v(onLine(line), home.path());
        ASSERT_TRUE(v.expect("A>>COMMAND: ", 15s)) << v.screen();
        Flood flood(line.master());
        v.type(command + "\r");
        if (command == "DSC") {
            EXPECT_TRUE(v.expect("<< DISCONNECTED >>", 10s)) << v.screen();
            EXPECT_TRUE(v.expect("A>>COMMAND: ", 20s)) << v.screen();
            v.type("DOS\r");
        } else {
            EXPECT_TRUE(v.expect("<< Exit to CP/M >>", 20s)) << v.screen();
        }
        EXPECT_EQ(v.waitExit(20s), 0);
    }
}

// Each of the receive's waits for quiet gives up after three seconds at most.
TEST(FloodE2e, AReceiveStartsAndIsCancelledWhileTheRemoteFloods) {
    TempDir home;
    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock"}, home.path());
    ASSERT_TRUE(v.expect("A>>COMMAND: ", 15s)) << v.screen();
    Flood flood(line.master());
    v.type("R IN.BIN\r");
    ASSERT_TRUE(v.expect("File open, ready to receive\r\nCRC in effect\r\nWaiting.....", 15s)) << v.screen();
    v.type("\x18");
    ASSERT_TRUE(v.expect("++ RECEIVED FILE CANCELLED ++", 15s)) << v.screen();
    ASSERT_TRUE(v.expect("A>>COMMAND: ", 10s)) << v.screen();
    EXPECT_FALSE(home.read("IN.BIN").has_value());
}

TEST(FloodE2e, AnEndingSignalIsHeardWhileTheRemoteFloods) {
    // While the modem's reset after a disconnect waits for the line to fall quiet (a
    // capture open, which the exit path saves), and while a receive waits to start.
    for (const bool capture : {true, false}) {
        SCOPED_TRACE(capture ? "DSC with a capture open" : "R");
        TempDir home;
        LinePty line;
        std::unique_ptr<Vandro> v;
        if (capture) {
            v = std::make_unique<Vandro>(onLine(line, {"T", "CAPT.TXT"}), home.path());
            ASSERT_TRUE(v->expect("** Memory buffer available **\r\n")) << v->screen();
            v->type("\x19");
            ASSERT_TRUE(v->expect("** Memory buffer open **")) << v->screen();
            line.write("kept line\r\n");
            ASSERT_TRUE(v->expect("kept line")) << v->screen();
            v->type("\x05");
        } else {
            v = std::make_unique<Vandro>(onLine(line), home.path());
        }
        ASSERT_TRUE(v->expect("A>>COMMAND: ", 15s)) << v->screen();
        Flood flood(line.master());
        v->type(capture ? "DSC\r" : "R IN.BIN\r");
        // The receive's wait for quiet comes before its first message.
        ASSERT_TRUE(v->expect(capture ? "<< DISCONNECTED >>" : "R IN.BIN\r\n", 10s)) << v->screen();
        std::this_thread::sleep_for(500ms);
        v->signal(SIGTERM);
        EXPECT_EQ(v->waitExit(5s), 128 + SIGTERM);
        if (capture) {
            const auto file = home.read("CAPT.TXT");
            ASSERT_TRUE(file.has_value());
            EXPECT_EQ(file->substr(0, 12), "kept line\r\n\x1A");
        } else {
            EXPECT_FALSE(home.read("IN.BIN").has_value());
        }
    }
}

}  // namespace
}  // namespace vandro::e2e
