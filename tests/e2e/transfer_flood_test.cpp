// A remote that floods the line without a pause while a transfer waits for it to
// fall quiet: the receive still starts, CTL-X still cancels it, and the cancel ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

// Writes to the line's far end as fast as it takes bytes, and drains what comes back.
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

// The limits are generous for a loaded machine; each wait for quiet gives up after
// three seconds at most.
TEST(TransferFlood, AReceiveStartsAndIsCancelledWhileTheRemoteFloods) {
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

}  // namespace
}  // namespace vandro::e2e
