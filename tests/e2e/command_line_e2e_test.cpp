// The platform's command line as users of other terminal programs type it: a device
// as the first word, and a drive that is not there refused before anything starts.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

TEST(CommandLineE2e, ADeviceAsTheFirstWordIsTheLine) {
    TempDir home;
    LinePty line;
    Vandro v({"--nolock", "--direct", line.slaveName()}, home.path());
    ASSERT_TRUE(v.expect("A>>COMMAND: ", 5s)) << v.screen();
    v.type("T\r");
    ASSERT_TRUE(v.expect("T\r\n")) << v.screen();
    // Terminal mode sends what is typed down the line.
    v.type("hello");
    EXPECT_EQ(line.readUntil("hello", 5s), "hello");
    v.type("\x05");
    ASSERT_TRUE(v.expect("A>>COMMAND: ")) << v.screen();
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

TEST(CommandLineE2e, AMissingDriveDirectoryIsRefusedAtStart) {
    TempDir home;
    Vandro v({"--drive", "B=" + home.path() + "/missing"}, home.path(), ConsoleKind::pipes);
    EXPECT_EQ(v.waitExit(), 1);
    EXPECT_EQ(v.screen(), "");
}

}  // namespace
}  // namespace vandro::e2e
