// The 8-bit terminal and the CP437 screen as a user meets them: the real binary on a
// pty console, the test as the remote host on the line's pty.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

const std::string kSignOn = "for IBM-PC\r\n";

TEST(EightBitE2e, ColourAndUtf8ReachTheConsoleAndTypedUtf8ReachesTheLine) {
    TempDir dir;
    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock", "--8bit", "T"}, dir.path());
    ASSERT_TRUE(v.expect(kSignOn));
    v.type("\xC3\xA9");
    EXPECT_EQ(line.readUntil("\xC3\xA9", 5s), "\xC3\xA9");
    line.write("\x1B[31mcaf\xC3\xA9\x1B[0m.");
    EXPECT_TRUE(v.expect("\x1B[31mcaf\xC3\xA9\x1B[0m.")) << v.screen();
    v.type("\x05");
    ASSERT_TRUE(v.expect("A>>COMMAND: "));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

TEST(EightBitE2e, Cp437BoxArtShowsAsUtf8) {
    TempDir dir;
    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock", "--charset", "cp437", "T"}, dir.path());
    ASSERT_TRUE(v.expect(kSignOn));
    v.type("x");
    ASSERT_EQ(line.readUntil("x", 5s), "x");  // the loop runs
    line.write("\xC9\xCD\xBB\r\n\xB0\xB1\xB2\xDB.");
    // U+2554 U+2550 U+2557, then U+2591 U+2592 U+2593 U+2588.
    EXPECT_TRUE(v.expect("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\r\n\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88."))
        << v.screen();
    v.type("\x05");
    ASSERT_TRUE(v.expect("A>>COMMAND: "));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

TEST(EightBitE2e, AnUnknownCharsetIsAUsageError) {
    Vandro v({"--charset", "ebcdic"});
    EXPECT_EQ(v.waitExit(), 2);
    EXPECT_NE(v.screen().find("--charset"), std::string::npos) << v.screen();
    EXPECT_EQ(v.screen().find("VANDRO"), std::string::npos) << "the console was touched";
}

}  // namespace
}  // namespace vandro::e2e
