// The M command's pages and the function-key table, under the shipped and under
// changed patch images.
#include <gtest/gtest.h>

#include "terminal/terminal_fixture.h"

namespace vandro::sim {
namespace {

// The carriage return and twelve line feeds that newPage sends while clearScreenOk is off. With
// that switch on, a page would start with the clear-screen sequence instead, and neither the
// comparisons below nor page() would find its start.
const std::string kNewPage = "\r" + std::string(12, '\n');
// Serves twice: the simulated keyboard waits for this text before it answers, and page() cuts the
// screen at it.
const std::string kPause = "HIT any KEY to CONTINUE";

// Compared byte for byte, so the spelling "Functclion" and the bare "\n" of the blank lines must
// stay as the program prints them. The character on the "^" line comes from the image: an
// intercept of 0x0E makes it "^N".
const std::string kPage1 =
    "                  Single Letter Commands\r\n"
    "\n"
    " ?  - Display current settings\r\n"
    " ^  - Functclion key intercept character, then (0-9)\r\n"
    " M  - Display the menu\r\n"
    " E  - Terminal mode with echo\r\n"
    " L  - Terminal mode with local echo\r\n"
    " T  - Terminal mode\r\n"
    "         For copying text to disk use T (E or L) FILENAME.TYP\r\n"
    "         Start or Stop toggles described on subsequent screen.\r\n"
    " R  - Receive CP/M file using Christensen Protocol\r\n"
    " S  - Send CP/M file using Christensen Protocol\r\n"
    "         COMMAND: R (or S) FILENAME.TYP\r\n"
    "         R and S can use the following subcommands:\r\n"
    "            B  - Bulk transfer using wildcards (e.g., *.*)\r\n"
    "            D  - Disconnect when done\r\n"
    "            Q  - Quiet mode (no messages to console)\r\n"
    "            V[R][S] -View (R) and/or (S) bytes on console\r\n"
    "            X  - When done, disconnect, go to CP/M\r\n"
    "\n"
    "      The single letter commands may also be used on the\r\n"
    "      command line when the program is initially executed.\r\n"
    "\n";

// Holds for the unchanged image. The TCC, TLC, TLF, TXO, SET and CAL lines depend on switches, and
// changed switches bring in TBR, TIM and NUM, which are absent here.
const std::string kShippedPage2 =
    "                Three Letter Commands\r\n"
    "\n"
    "DOS - Exit from this program to DOS\r\n"
    "DIR - List directory and space free (may specify drive)\r\n"
    "ERA - Erase file (may specify drive)\r\n"
    "LOG - Change default drive/user no. (specify drive/user)\r\n"
    "      and reset disks.  e.g. LOG A0: or LOG B:  (user # unchanged)\r\n"
    "SPD - Set file output speed in terminal mode\r\n"
    "TCC - Toggle CRC/Checksum mode on receive\r\n"
    "TLC - Toggle local command immediate or after CTL-^\r\n"
    "TLF - Toggle LF after CR in \"L\" or \"T\" mode for a disk file\r\n"
    "TXO - Toggle XOFF testing in terminal mode file output\r\n"
    "SET - Set modem baud rate\r\n"
    "BYE - Disconnect, then return to CP/M\r\n"
    "CAL - Dial number\r\n"
    "DSC - Disconnect from the phone line\r\n"
    "T1K - Toggle 1K blocks for S and SB to a CRC receiver\r\n"
    "YMS - YMODEM batch send (e.g. YMS *.TXT); YMR receive, YGR streaming\r\n"
    "ZMS - ZMODEM send (e.g. ZMS B:*.*); ZMR receive, also started by the remote\r\n"
    "\n"
    "          The following are terminal text buffer commands:\r\n"
    "\n"
    "DEL - Delete memory buffer and file\r\n"
    "WRT - Write memory buffer to disk file\r\n"
    "\n";

// Key names are worked out from key bytes in the image, and the CTL-O line goes when log-on is not
// allowed. The last line has two wordings, chosen by whether local commands need the prefix key.
// This is the one for no prefix, and a blank line follows it.
const std::string kShippedPage3 =
    "        Local Commands while in Terminal Mode\r\n"
    "\n"
    "CTL-@  - Send a break tone for 300 ms.\r\n"
    "CTL-E  - Exit to command mode\r\n"
    "CTL-O  - Send log-on message\r\n"
    "CTL-N  - Disconnect from the phone line\r\n"
    "\n"
    "CTL-Y  - Start copy into buffer\r\n"
    "CTL-R  - Stop copy into buffer\r\n"
    "\n"
    "             Start & Stop may be toggled as often as desired.\r\n"
    "             A \";\" at start of line indicates buffer is copying.\r\n"
    "             XOFF automatically used to stop input when writing\r\n"
    "                full buffer to disk, XON sent to resume.\r\n"
    "\n"
    "CTL-T  - Transfer ASCII file to remote\r\n"
    "\n"
    "CTL-^  - Send local control character to remote\r\n"
    "\n";

// The help from the command line, each pause answered with a blank.
std::string helpScreen(World& w) {
    // Three pages have two pauses between them, so two answers are queued, both before run()
    // starts the program. The third page runs straight on to the prompt.
    w.keysAfter(kPause, " ");
    w.keysAfter(kPause, " ");
    w.run({"M"});
    return afterBanner(w);
}

// Page n of a help screen, without its pause.
std::string page(const std::string& screen, int n) {
    // Drops the first page start, then one pause and page start for each page to be skipped. For n
    // = 3 the loop runs twice, which leaves the text beginning at page 3.
    std::string rest = after(screen, kNewPage);
    for (int i = 1; i < n; ++i) rest = after(rest, kPause + kNewPage);
    // The last page has no pause after it, so it is cut at the final prompt instead. If neither is
    // found, end stays npos and the whole rest is returned.
    size_t end = rest.find(kPause);
    if (end == std::string::npos) end = rest.rfind(kPrompt);
    return rest.substr(0, end);
}

TEST(HelpPages, ShippedImage) {
    World w;
    const std::string screen = helpScreen(w);
    // The blank that answers a pause is not echoed: the new page follows the pause text directly.
    EXPECT_EQ(screen,
              kNewPage + kPage1 + kPause + kNewPage + kShippedPage2 + kPause + kNewPage + kShippedPage3 + kPrompt);
}

TEST(HelpPages, CtlCAtAPauseAbandonsTheRest) {
    World w;
    // CTL-C at the first pause gives a line end and the prompt. Pages 2 and 3 are not printed.
    w.keysAfter(kPause, "\x03");
    w.run({"M"});
    EXPECT_EQ(afterBanner(w), kNewPage + kPage1 + kPause + "\r\n" + kPrompt);
}

TEST(HelpPages, AModemBoardShowsCalAndTheBaudKeyButNeitherNumNorSet) {
    World w;
    // The shipped smartModem value stays at 0xFF, so this shows the board switch on top of it: CAL
    // is kept, while the SET line gives way to the CTL-B key on page 3.
    w.config().set_modemBoard(0xFF);
    const std::string screen = helpScreen(w);
    const std::string p2 = page(screen, 2), p3 = page(screen, 3);
    EXPECT_NE(p2.find("CAL - Dial number"), std::string::npos);
    EXPECT_EQ(p2.find("NUM -"), std::string::npos);
    EXPECT_EQ(p2.find("SET -"), std::string::npos);
    // Looking for three neighbouring lines in one string checks the place of the CTL-B line as
    // well as its presence.
    EXPECT_NE(p3.find("CTL-@  - Send a break tone for 300 ms.\r\nCTL-B  - Change baud rate\r\nCTL-E"),
              std::string::npos);
}

TEST(HelpPages, WithoutAModemNumAndTimAppearAndCalGoes) {
    World w;
    w.config().set_smartModem(0);
    w.config().set_setBaudAllowed(0);
    const std::string p2 = page(helpScreen(w), 2);
    EXPECT_NE(p2.find("SPD - Set file output speed in terminal mode\r\n"
                      "TIM - Select Baud rate for \"time-to-send\" msg.\r\n"),
              std::string::npos);
    // The unbroken run proves the absences too: SET would stand between TXO and BYE, and CAL
    // between BYE and DSC.
    EXPECT_NE(p2.find("TXO - Toggle XOFF testing in terminal mode file output\r\n"
                      "NUM - List remote systems\r\n"
                      "BYE - Disconnect, then return to CP/M\r\n"
                      "DSC - Disconnect from the phone line\r\n"),
              std::string::npos);
}

TEST(HelpPages, FollowTheSwitchesAndKeysOfTheImage) {
    World w;
    // A reference, so the setters change the image this world's program works from. They must come
    // before helpScreen(), which runs the program.
    ConfigBlock& c = w.config();
    c.set_allowToggleCrc(0);
    c.set_allowToggleBackspace(0xFF);
    c.set_allowToggleLocal(0);
    c.set_allowToggleLf(0);
    c.set_allowToggleXoff(0);
    c.set_logonAllowed(0);
    c.set_printerAllowed(0xFF);
    c.set_localNeedsPrefix(0xFF);
    c.set_captureStartKey(0x01);
    c.set_localPrefixKey(0x1C);
    const std::string screen = helpScreen(w);
    const std::string p2 = page(screen, 2), p3 = page(screen, 3);
    // With the four toggles off, the TCC, TLC, TLF and TXO lines are gone, and TBR is the one line
    // left between SPD and SET.
    EXPECT_NE(p2.find("SPD - Set file output speed in terminal mode\r\n"
                      "TBR - Toggle backspace to rubout conversion\r\n"
                      "SET - Set modem baud rate\r\n"),
              std::string::npos);
    // CTL-N directly after CTL-E shows that the CTL-O line is gone. The start key 0x01 is named by
    // adding 0x40, which gives 0x41, "A".
    EXPECT_NE(p3.find("CTL-E  - Exit to command mode\r\n"
                      "CTL-N  - Disconnect from the phone line\r\n"
                      "CTL-P  - Toggle printer\r\n"
                      "\n"
                      "CTL-A  - Start copy into buffer\r\n"),
              std::string::npos);
    // The prefix key 0x1C becomes 0x5C, a backslash. Unlike the shipped wording, this one has no
    // blank line after it, so the page ends at its line end.
    EXPECT_TRUE(p3.ends_with(
        "CTL-T  - Transfer ASCII file to remote\r\n\nCTL-\\  - Next character will be used for local control\r\n"));
}

TEST(HelpPages, ReflectAToggleMadeBeforeM) {
    World v;
    // CTL-E leaves terminal mode for the prompt, where TLC is typed ahead of M. The page must
    // therefore show the switch as it stands at that moment, not as the image had it at the start.
    v.keys("\x05");
    v.keysAfter("COMMAND: ", "TLC\r");
    v.keysAfter("COMMAND: ", "M\r");
    v.keysAfter(kPause, " ");
    v.keysAfter(kPause, " ");
    v.run({"T"});
    EXPECT_TRUE(
        afterBanner(v).ends_with("CTL-^  - Next character will be used for local control\r\n" + std::string(kPrompt)));
}

// "(vacant)" is not what the program prints for an entry without text: such an entry shows as its
// digit and a blank, as the last test here has it. A carriage return in an entry appears as
// "<CR>".
const std::string kShippedTable =
    "         SPECIAL FUNCTION KEY TABLE\r\n"
    "\n"
    "^ current function key intercept character\r\n"
    "\n"
    "0 DIR <CR>\r\n"
    "1 DIR *.* $U0AD <CR>\r\n"
    "2 XMODEM S \r\n"
    "3 XMODEM R \r\n"
    "4 BYE <CR>\r\n"
    "5 RBBS <CR>\r\n"
    "6 (vacant)\r\n"
    "7 (vacant)\r\n"
    "8 (vacant)\r\n"
    "9 Nice chatting, see you again soon... <CR>\r\n"
    "\r\n";

TEST(FunctionKeyTable, ShownForALineStartingWithTheIntercept) {
    World w;
    w.keys("\x05");
    w.keysAfter("COMMAND: ", "^\r");
    w.run({"T"});
    EXPECT_TRUE(afterBanner(w).ends_with("^\r\n" + kNewPage + kShippedTable + kPrompt));
}

TEST(FunctionKeyTable, AControlInterceptIsNamedAsSuchEverywhere) {
    World w;
    // One byte gets three renderings: CTL-N in the table's heading, ^N on help page 1, and the raw
    // 0x0E that has to be typed. The "^" typed first is now an invalid command.
    w.config().set_functionKeyIntercept(0x0E);
    w.keys("\x05");
    w.keysAfter("COMMAND: ", "^\r");
    w.keysAfter("COMMAND: ", "\x0E\r");
    w.keysAfter("COMMAND: ", "M\r");
    // Page 1 holds the line looked for, so CTL-C ends the help there.
    w.keysAfter(kPause, "\x03");
    w.run({"T"});
    const std::string screen = afterBanner(w);
    EXPECT_NE(screen.find("^\r\n\r\n++ Invalid command ++"), std::string::npos);
    EXPECT_NE(screen.find("CTL-N current function key intercept character\r\n"), std::string::npos);
    EXPECT_NE(screen.find("\r\n^N  - Functclion key intercept character, then (0-9)\r\n"), std::string::npos);
}

TEST(FunctionKeyTable, ShowsCrAsItsNameAndOtherBytesAsTheyAre) {
    World w;
    uint8_t* table = w.config().ptr(offset::functionKeyTable);
    // Key 0's entry: its number 0, the text "a", CR, LF, "b", and a closing NUL, six bytes in all.
    // The length 5 is needed because the literal starts with a NUL, and the literal is split
    // because "\x00a" would be read as the single byte 0x0A.
    const std::string entries = std::string(
                                    "\x00"
                                    "a\r\nb",
                                    5) +
                                std::string(1, '\0');
    std::fill(table, table + kFunctionKeyTableSize, 0);
    std::copy(entries.begin(), entries.end(), table);
    // Keys 1 to 9 get a number byte each, two bytes apart: key 1 at index 6, key 9 at index 22.
    // The zero between them, left by the fill above, ends an empty text, so the fill has to come
    // first.
    for (int k = 1; k < 10; ++k) table[entries.size() + 2 * (k - 1)] = static_cast<uint8_t>(k);
    w.keys("\x05");
    w.keysAfter("COMMAND: ", "^\r");
    w.run({"T"});
    // CR turns into its name while LF goes out raw, and keys 1 and 2 show nothing after the blank.
    EXPECT_NE(afterBanner(w).find("0 a<CR>\nb\r\n1 \r\n2 \r\n"), std::string::npos);
}

}  // namespace
}  // namespace vandro::sim
