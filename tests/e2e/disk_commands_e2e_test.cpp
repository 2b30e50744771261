// DIR, ERA, LOG and "?" in a real terminal session, on a drive mapped with --drive,
// as the help pages describe them.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

// The drive's listing, erasing and default-drive change run in one session, since each later step
// checks the disk state that an earlier one left.
TEST(DiskCommands, DirEraAndLogOnAMappedDrive) {
    TempDir home;
    TempDir other;
    home.write("HOME.TXT", "on a");
    // Lower-case host names must show and match as upper case. The last name does not fit eight
    // characters plus three, so no listing below may contain it.
    for (const char* name : {"notes.txt", "OLD.BAK", "older.bak", "Long host name.txt"}) other.write(name, "x");
    Vandro v({"--drive", "B=" + other.path()}, home.path());
    ASSERT_TRUE(v.expect("A>>COMMAND: "));
    v.type("M\r");
    ASSERT_TRUE(v.expect("HIT any KEY to CONTINUE"));
    v.type(" ");
    ASSERT_TRUE(
        v.expect("DIR - List directory and space free (may specify drive)\r\n"
                 "ERA - Erase file (may specify drive)\r\n"
                 "LOG - Change default drive/user no. (specify drive/user)\r\n"));
    ASSERT_TRUE(v.expect("HIT any KEY to CONTINUE"));
    // Ctrl-C at the pause leaves the help and brings the prompt back without the remaining pages.
    v.type("\x03");
    ASSERT_TRUE(v.expect("A>>COMMAND: "));

    // "DIR - List directory and space free (may specify drive)"
    v.type("dir b:\r");
    // The typed command is echoed in upper case, and each name is padded to eight columns: NOTES
    // gets three spaces before its dot.
    ASSERT_TRUE(v.expect("DIR B:\r\n\r\nDrive B:\r\nNOTES   .TXT : OLD     .BAK : OLDER   .BAK\r\n\r\n"));
    // The free space depends on the host, so the match begins after the number; expect() skips
    // whatever precedes its text.
    ASSERT_TRUE(v.expect("k bytes free on drive B:\r\n\r\nA>>COMMAND: "));

    // "ERA - Erase file (may specify drive)"
    v.type("ERA B:*.BAK\r");
    ASSERT_TRUE(v.expect("ERA B:*.BAK\r\n\r\nFile erased\r\n\r\nA>>COMMAND: "));
    // These reads go to the host directory under the original spelling, which proves that the
    // upper-case pattern removed both files, not just hid them.
    EXPECT_FALSE(other.read("OLD.BAK").has_value());
    EXPECT_FALSE(other.read("older.bak").has_value());
    EXPECT_TRUE(other.read("notes.txt").has_value());
    // The same pattern now matches nothing, which must give an error and a bell rather than a
    // second success message.
    v.type("ERA B:*.BAK\r");
    ASSERT_TRUE(v.expect("++ File not found ++\r\n\x07\r\nA>>COMMAND: "));

    v.type("DIR\r");
    ASSERT_TRUE(v.expect("Drive A:\r\nHOME    .TXT\r\n\r\n"));
    ASSERT_TRUE(v.expect("k bytes free on drive A:\r\n\r\nA>>COMMAND: "));

    // "LOG - Change default drive/user no. (specify drive/user)"
    v.type("LOG B:\r");
    ASSERT_TRUE(v.expect("\r\nB>>COMMAND: "));
    // With no drive named, the pattern applies to the newly logged drive. The long host name also
    // ends in .txt but still stays out.
    v.type("DIR *.TXT\r");
    ASSERT_TRUE(v.expect("Drive B:\r\nNOTES   .TXT\r\n\r\n"));
    ASSERT_TRUE(v.expect("k bytes free on drive B:\r\n\r\nB>>COMMAND: "));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

// Sixteen drives, A to P, wherever a drive is named: on the command line, at the
// prompt, and in DIR, ERA and LOG with the file functions under them.
TEST(DiskCommands, DrivesRunFromAToP) {
    TempDir home;
    TempDir last;
    for (const char* name : {"LAST.TXT", "GONE.TXT"}) last.write(name, "on p");
    Vandro v({"--drive", "P=" + last.path()}, home.path());
    ASSERT_TRUE(v.expect("A>>COMMAND: "));
    v.type("DIR P:\r");
    ASSERT_TRUE(v.expect("Drive P:\r\nGONE    .TXT : LAST    .TXT\r\n\r\n"));
    ASSERT_TRUE(v.expect("k bytes free on drive P:\r\n\r\nA>>COMMAND: "));
    v.type("ERA P:GONE.TXT\r");
    ASSERT_TRUE(v.expect("File erased\r\n\r\nA>>COMMAND: "));
    EXPECT_FALSE(last.read("GONE.TXT").has_value());
    // Q is the first letter past the range. The expected A prompt also shows that a refused LOG or
    // drive change leaves the default drive alone.
    for (const char* beyond : {"DIR Q:\r", "LOG Q:\r", "Q:\r"}) {
        v.type(beyond);
        ASSERT_TRUE(v.expect("++ Invalid command ++\r\n\x07\r\nA>>COMMAND: ")) << beyond;
    }
    v.type("LOG P:\r");
    ASSERT_TRUE(v.expect("\r\nP>>COMMAND: "));
    v.type("A:\r");
    ASSERT_TRUE(v.expect("\r\nA>>COMMAND: "));
    v.type("P:\r");
    ASSERT_TRUE(v.expect("\r\nP>>COMMAND: "));
    v.type("DIR\r");
    ASSERT_TRUE(v.expect("Drive P:\r\nLAST    .TXT\r\n\r\n"));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);

    // A bad mapping ends the program with status 2 before any prompt, so there is nothing to
    // expect or type here.
    Vandro beyond({"--drive", "Q=" + last.path()}, home.path(), ConsoleKind::pipes);
    EXPECT_EQ(beyond.waitExit(), 2);
}

TEST(DiskCommands, QuestionMarkDisplaysTheCurrentSettings) {
    TempDir home;
    Vandro v({}, home.path());
    ASSERT_TRUE(v.expect("A>>COMMAND: "));
    // Changing the mode first makes the settings display prove that it reports current state.
    v.type("TCC\r");
    ASSERT_TRUE(v.expect("Mode: CHECKSUM\r\n\r\nA>>COMMAND: "));
    v.type("?\r");
    // One unbroken string fixes the order, blank lines and spacing of the whole display, including
    // the bare LF after the title.
    ASSERT_TRUE(
        v.expect("                Current Settings\r\n\n"
                 "Mode: CHECKSUM\r\n"
                 "Backspace is backspace\r\n"
                 "Modem speed is 1200 bps \r\n"
                 "Terminal mode file buffer is inactive\r\n"
                 "Unused portion of buffer is 16186 bytes\r\n"
                 "Use CTL-^ to send local command to remote\r\n"
                 "LF sent after CR in \"L\" or \"T\" for a disk file\r\n"
                 "XOFF testing used in terminal mode file output\r\n"
                 "XON NOT automatically tested after CR in terminal mode file output\r\n"
                 "\r\nChar. delay (terminal file mode) is:  20 ms. per character\r\n"
                 "Line  delay (terminal file mode) is: 500 ms. per character\r\n"
                 "\r\n\r\n\r\n\r\nA>>COMMAND: "));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

}  // namespace
}  // namespace vandro::e2e
