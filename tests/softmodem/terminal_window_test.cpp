// The console's window as the built-in modem tells it to a telnet server.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sim/pty_pair.h"
#include "softmodem/telnet_link.h"

namespace vandro::softmodem {
namespace {

TEST(TerminalWindow, IsTheTerminalsOwnAndUnknownForAPipe) {
    test::PtyPair pty;
    winsize size{};
    size.ws_col = 132;
    size.ws_row = 43;
    ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(windowOf(pty.slave), (TerminalWindow{132, 43}));
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    EXPECT_FALSE(windowOf(pipeEnds[1]).known());
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

}  // namespace
}  // namespace vandro::softmodem
