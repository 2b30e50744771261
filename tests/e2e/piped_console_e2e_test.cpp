// A console that is a pipe, as a script drives the program: lines may end in LF, and
// the end of the input leaves the program the way DOS does, once the work in hand
// (a transfer) is done.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

const std::string kPrompt = "A>>COMMAND: ";

TEST(PipedConsoleE2e, AScriptsCommandsRunWhateverItsLinesEndIn) {
    struct Case {
        const char* name;
        std::string script;
    };
    const Case cases[] = {
        {"LF", "DIR\nDOS\n"},
        {"CR LF", "DIR\r\nDOS\r\n"},
        {"CR", "DIR\rDOS\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("HELLO.TXT", "hi");
        Vandro v({"--line", "modem"}, dir.path(), ConsoleKind::pipes);
        v.type(c.script);
        v.endInput();
        EXPECT_EQ(v.waitExit(20s), 0) << v.screen();
        const std::string screen = v.screen();
        EXPECT_NE(screen.find(kPrompt + "DIR\r\n\r\nDrive A:\r\nHELLO   .TXT"), std::string::npos) << screen;
        EXPECT_NE(screen.find(kPrompt + "DOS\r\n"), std::string::npos) << screen;
        // Two lines, two prompts: the LF of a CR LF is no empty line of its own.
        size_t prompts = 0;
        for (size_t at = screen.find(kPrompt); at != std::string::npos; at = screen.find(kPrompt, at + 1)) ++prompts;
        EXPECT_EQ(prompts, 2u) << screen;
    }
}

TEST(PipedConsoleE2e, TheEndOfTheInputLeavesAtThePrompt) {
    TempDir dir;
    Vandro v({"--line", "modem"}, dir.path(), ConsoleKind::pipes);
    v.type("DIR\n");
    ASSERT_TRUE(v.expect("free on drive A:\r\n\r\n" + kPrompt, 20s)) << v.screen();
    v.endInput();
    EXPECT_EQ(v.waitExit(), 0) << v.screen();
}

TEST(PipedConsoleE2e, TheEndOfTheInputInTerminalModeSavesTheCaptureAndLeaves) {
    TempDir dir;
    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock", "T", "CAP.TXT"}, dir.path(), ConsoleKind::pipes);
    ASSERT_TRUE(v.expect("** Memory buffer available **\r\n"));
    v.type("\x19");  // capture on
    ASSERT_TRUE(v.expect("** Memory buffer open **\r\n\n;"));
    v.type("hello\n");
    EXPECT_EQ(line.readUntil("hello\r", 5s), "hello\r");  // the script's LF went out as CR
    line.write("from the remote\r\n");
    ASSERT_TRUE(v.expect("from the remote\r\n\r;"));
    v.endInput();
    EXPECT_EQ(v.waitExit(), 0) << v.screen();
    const auto file = dir.read("CAP.TXT");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->substr(0, 18), "from the remote\r\n\x1A");
}

TEST(PipedConsoleE2e, ATransferUnderWayFinishesBeforeTheProgramLeaves) {
    ASSERT_TRUE(commandExists("sx"));
    TempDir home;
    TempDir peerDir;
    LinePty line;
    const std::string data = randomBytes(64 * 1024 + 5, 12);
    peerDir.write("SOURCE.BIN", data);
    Vandro v({"--line", line.slaveName(), "--nolock", "R", "IN.BIN"}, home.path(), ConsoleKind::pipes);
    v.endInput();  // the script has nothing more to say before the file comes
    ASSERT_TRUE(v.expect("CRC in effect\r\n"));
    Peer sx({"sx", "-b", "SOURCE.BIN"}, line.master(), peerDir.path());
    ASSERT_TRUE(v.expect("[Transfer completed]\r\n\x07", 60s)) << v.screen() << sx.stderrText();
    EXPECT_EQ(sx.wait(10s), 0) << sx.stderrText();
    EXPECT_EQ(v.waitExit(), 0) << v.screen();
    EXPECT_EQ(home.read("IN.BIN"), paddedToRecords(data));
}

}  // namespace
}  // namespace vandro::e2e
