// A cancel on a pty line, both ways: the remote side stops when vandro cancels (rx,
// and vandro's own receive), and vandro stops when the remote side gives up (rx on a
// full disk), instead of sitting out its time-outs. At the shipped clock, where
// those time-outs are ten seconds and more.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/transfer_relay.h"

namespace vandro::e2e {
namespace {

TEST(TransferCancel, CtlXAtASendStopsRx) {
    ASSERT_TRUE(commandExists("rx"));
    TempDir home, peerDir;
    LinePty line;
    home.write("OUT.BIN", randomBytes(400000, 3));
    Vandro v({"--line", line.slaveName(), "--nolock", "S", "OUT.BIN"}, home.path());
    ASSERT_TRUE(v.expect("Waiting ready signal\r\n\r\n"));
    Peer rx({"rx", "-c", "-b", "IN.BIN"}, line.master(), peerDir.path());
    ASSERT_TRUE(v.expect("Sending # 50 ", 20s)) << v.screen();
    v.type("\x18");
    ASSERT_TRUE(v.expect("++ FILE CANCELLED ++", 10s)) << v.screen();
    // rx takes two CANs in a row for a cancel; one and a space it waits through.
    const auto status = rx.wait(5s);
    ASSERT_TRUE(status.has_value()) << rx.stderrText();
    EXPECT_NE(*status, 0);
    EXPECT_NE(rx.stderrText().find("Sender Cancelled"), std::string::npos) << rx.stderrText();
}

TEST(TransferCancel, ARxThatGivesUpIsHeard) {
    ASSERT_TRUE(commandExists("rx"));
    TempDir home, peerDir;
    LinePty line;
    home.write("OUT.BIN", randomBytes(100000, 4));
    Vandro v({"--line", line.slaveName(), "--nolock", "S", "OUT.BIN"}, home.path());
    ASSERT_TRUE(v.expect("Waiting ready signal\r\n\r\n"));
    // rx's disk is full after 4 KiB: it cancels with CANs and backspaces.
    Peer rx({"bash", "-c", "trap '' XFSZ; ulimit -f 4; exec rx -c -b IN.BIN"}, line.master(), peerDir.path());
    ASSERT_TRUE(v.expect("++ FILE CANCELLED ++", 20s)) << v.screen() << rx.stderrText();
    EXPECT_EQ(v.screen().find("TIMEOUT"), std::string::npos) << v.screen();
    EXPECT_TRUE(rx.wait(5s).has_value());
}

TEST(TransferCancel, ASendCancelledAtOneVandroEndsTheOthersReceive) {
    TempDir sendDir, receiveDir;
    LinePty sendLine, receiveLine;
    LineBridge bridge(sendLine.master(), receiveLine.master());
    sendDir.write("DATA.BIN", randomBytes(400000, 5));
    Vandro sender({"--line", sendLine.slaveName(), "--nolock", "S", "DATA.BIN"}, sendDir.path());
    ASSERT_TRUE(sender.expect("Waiting ready signal\r\n\r\n"));
    Vandro receiver({"--line", receiveLine.slaveName(), "--nolock", "R", "DATA.BIN"}, receiveDir.path());
    ASSERT_TRUE(receiver.expect("Received # 50 ", 20s)) << receiver.screen();
    sender.type("\x18");
    ASSERT_TRUE(sender.expect("++ FILE CANCELLED ++", 10s)) << sender.screen();
    ASSERT_TRUE(receiver.expect("++ RECEIVED FILE CANCELLED ++", 5s)) << receiver.screen();
    const std::string screen = receiver.screen();
    EXPECT_EQ(screen.find("Timeout", screen.find("Received # 50 ")), std::string::npos) << screen;
    EXPECT_FALSE(receiveDir.read("DATA.BIN").has_value());
}

}  // namespace
}  // namespace vandro::e2e
