// A receive killed outright (SIGKILL, as a crash or a power cut would end it) leaves
// nothing under the file's name, and the next receive of that name works and leaves
// no trace of the killed one.
#include <gtest/gtest.h>

#include <csignal>

#include "e2e/harness.h"
#include "files/failing_disk.h"

namespace vandro::e2e {
namespace {

std::string fastImage(const TempDir& dir) {
    return writePatchImage(dir, [](ConfigBlock& b) {
        b.set_clockSpeed(1);
        b.set_crcMode(0xFF);
    });
}

TEST(ReceiveAtomic, AReceiveKilledMidWayLeavesNoFileUnderTheName) {
    ASSERT_TRUE(commandExists("sx"));
    TempDir home;
    TempDir peerDir;
    const std::string image = fastImage(home);
    const std::string data = randomBytes(1 << 20, 41);
    peerDir.write("SOURCE.BIN", data);
    {
        LinePty line;
        Vandro v({"--line", line.slaveName(), "--nolock", "--patch", image, "R", "IN.BIN"}, home.path());
        ASSERT_TRUE(v.expect("CRC in effect\r\n"));
        Peer sx({"sx", "-b", "SOURCE.BIN"}, line.master(), peerDir.path());
        // Several bursts of the buffer are on the disk by then.
        ASSERT_TRUE(v.expect("Received # 200 ", 30s)) << v.screen() << sx.stderrText();
        v.signal(SIGKILL);
        ASSERT_TRUE(v.waitExit(10s).has_value());
    }
    EXPECT_FALSE(home.read("IN.BIN").has_value());
    const auto left = test::pendingFilesIn(home.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_GE(home.read(left.front())->size(), 4096u);

    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock", "--patch", image, "R", "IN.BIN"}, home.path());
    ASSERT_TRUE(v.expect("CRC in effect\r\n"));
    Peer sx({"sx", "-b", "SOURCE.BIN"}, line.master(), peerDir.path());
    ASSERT_TRUE(v.expect("[Transfer completed]\r\n\x07", 60s)) << v.screen() << sx.stderrText();
    EXPECT_EQ(sx.wait(10s), 0) << sx.stderrText();
    EXPECT_EQ(home.read("IN.BIN"), paddedToRecords(data));
    EXPECT_TRUE(test::pendingFilesIn(home.path()).empty());
}

}  // namespace
}  // namespace vandro::e2e
