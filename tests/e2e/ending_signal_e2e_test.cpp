// The real program asked to end by a signal in the middle of its work: the status is
// the signal's, and the disk holds what the exit path leaves (a capture saved, no
// unfinished received file).
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

TEST(EndingSignalE2e, AReceiveCutShortLeavesNoFileOfItsName) {
    ASSERT_TRUE(commandExists("sx"));
    for (const int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        TempDir home;
        TempDir peerDir;
        LinePty line;
        peerDir.write("SOURCE.BIN", randomBytes(400000, 11));
        Vandro v({"--line", line.slaveName(), "--nolock", "R", "IN.BIN"}, home.path());
        ASSERT_TRUE(v.expect("CRC in effect\r\n"));
        Peer sx({"sx", "-b", "SOURCE.BIN"}, line.master(), peerDir.path());
        ASSERT_TRUE(v.expect("Received # 100 ", 20s)) << v.screen();
        v.signal(signal);
        EXPECT_EQ(v.waitExit(), 128 + signal);
        EXPECT_FALSE(home.read("IN.BIN").has_value());
        // sx is told, as by a cancel, instead of waiting a minute for each answer.
        EXPECT_TRUE(sx.wait(5s).has_value()) << sx.stderrText();
    }
}

TEST(EndingSignalE2e, ASendCutShortTellsTheReceiver) {
    ASSERT_TRUE(commandExists("rx"));
    TempDir home;
    TempDir peerDir;
    LinePty line;
    home.write("OUT.BIN", randomBytes(400000, 12));
    Vandro v({"--line", line.slaveName(), "--nolock", "S", "OUT.BIN"}, home.path());
    ASSERT_TRUE(v.expect("Waiting ready signal\r\n\r\n"));
    Peer rx({"rx", "-c", "-b", "IN.BIN"}, line.master(), peerDir.path());
    ASSERT_TRUE(v.expect("Sending # 100 ", 20s)) << v.screen();
    v.signal(SIGTERM);
    EXPECT_EQ(v.waitExit(), 128 + SIGTERM);
    const auto status = rx.wait(5s);
    ASSERT_TRUE(status.has_value()) << rx.stderrText();
    EXPECT_NE(*status, 0);
}

TEST(EndingSignalE2e, AnOpenCaptureIsSaved) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir home;
        LinePty line;
        Vandro v({"--line", line.slaveName(), "--nolock", "T", "CAPT.TXT"}, home.path());
        ASSERT_TRUE(v.expect("** Memory buffer available **\r\n"));
        v.type("\x19");  // capture on
        ASSERT_TRUE(v.expect("** Memory buffer open **"));
        const std::string text = "first line\r\nsecond line\r\n";
        line.write(text);
        ASSERT_TRUE(v.expect("second line")) << v.screen();
        v.signal(signal);
        EXPECT_EQ(v.waitExit(), 128 + signal);
        const auto file = home.read("CAPT.TXT");
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->substr(0, text.size() + 1), text + "\x1A");
    }
}

}  // namespace
}  // namespace vandro::e2e
