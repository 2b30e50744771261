// How often the real host looks at the keyboard: a loop that checks for a key once
// per line byte must not make a system call per byte, yet a key must never wait for
// long, neither in a busy loop nor in a slow one that waits between its looks.
#include <gtest/gtest.h>

#include <thread>

#include "platform/real_host.h"
#include "platform/signals.h"
#include "line/tty_line.h"
#include "line/real_host_on_ptys.h"
#include "sim/pty_pair.h"

namespace vandro {
namespace {

using namespace std::chrono_literals;

class RealHostKeyLook : public ::testing::Test, protected test::RealHostOnPtys {
protected:
    // A key typed at the far end of the console, there in the kernel, not yet read.
    void typeAndSettle(const char* key) {
        console.send(key);
        std::this_thread::sleep_for(50ms);
    }
};

TEST_F(RealHostKeyLook, ABusyLoopSeesAKeyWithinAFewHundredLooks) {
    EXPECT_FALSE(host.keyReady());
    typeAndSettle("k");
    int looks = 1;
    while (!host.keyReady() && looks < 1000) ++looks;
    EXPECT_LE(looks, 256);
    EXPECT_EQ(host.takeKey(), 'k');
}

TEST_F(RealHostKeyLook, AfterAnyWaitTheNextLookSeesAWaitingKey) {
    EXPECT_FALSE(host.keyReady());
    typeAndSettle("k");
    // A wait for the line only, which does not read the keyboard itself.
    host.waitUntil(host.now(), kWaitLine);
    EXPECT_TRUE(host.keyReady());
    EXPECT_EQ(host.takeKey(), 'k');
}

}  // namespace
}  // namespace vandro
