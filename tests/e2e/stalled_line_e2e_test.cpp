// A peer that stops reading: the line takes no more output, and the keyboard and
// the break key must still be heard while the program waits for it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

// A paste far larger than the program's queue and the pty's buffer together, typed
// from a thread of its own: a program deaf to its keyboard leaves it blocked. Made
// before the program, so that its thread ends after the program is gone.
struct Paste {
    std::atomic<bool> done{false};
    std::jthread thread;

    // True once all of it was typed within 15 s.
    bool typeInto(Vandro& v, size_t bytes) {
        thread = std::jthread([this, &v, bytes] {
            v.type(std::string(bytes, 'x'));
            done = true;
        });
        for (int i = 0; i < 150 && !done; ++i) std::this_thread::sleep_for(100ms);
        return done;
    }
};

TEST(StalledLine, CtlEAndTheBreakKeyWorkWhileOutputWaits) {
    TempDir dir;
    LinePty line;  // not read until the end: the peer has stopped reading
    Paste paste;
    Vandro v({"--line", line.slaveName(), "--nolock", "T"}, dir.path());
    ASSERT_TRUE(v.expect("\r\n"));
    ASSERT_TRUE(paste.typeInto(v, 512 * 1024)) << "the keyboard went unread while the line took no output";
    v.signal(SIGINT);
    v.type("\x05");
    ASSERT_TRUE(v.expect("COMMAND: ", 10s)) << v.screen();
    // The peer reads again: what was queued comes out in order, the ETX among it.
    const std::string got = line.readFor(3s);
    EXPECT_NE(got.find('\x03'), std::string::npos);
    EXPECT_EQ(got.find_first_not_of("x\x03"), std::string::npos);
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

// The hang-up does not wait for a peer that reads nothing: what was queued for it
// goes with the connection.
TEST(StalledLine, TheDisconnectKeyHangsUpWhileOutputWaits) {
    TempDir dir;
    LinePty line;
    Paste paste;
    Vandro v({"--line", line.slaveName(), "--nolock", "T"}, dir.path());
    ASSERT_TRUE(v.expect("\r\n"));
    ASSERT_TRUE(paste.typeInto(v, 256 * 1024)) << "the keyboard went unread while the line took no output";
    v.type("\x0E");
    ASSERT_TRUE(v.expect("<< DISCONNECTED >>", 15s)) << v.screen();
    line.readFor(1s);
    ASSERT_TRUE(v.expect("COMMAND: ", 15s)) << v.screen();
    v.type("DOS\r");
    line.readFor(1s);
    EXPECT_EQ(v.waitExit(), 0);
}

}  // namespace
}  // namespace vandro::e2e
