// The "?" display: every line in order, under the shipped settings and after changes.
#include <gtest/gtest.h>

#include "sim/prompt_text.h"
#include "sim/sim_world.h"

namespace vandro::sim {
namespace {

// What the display prints to get a fresh page while the clear-screen text is not allowed: a
// carriage return and twelve line feeds.
const std::string kNewPage = "\r" + std::string(12, '\n');
const std::string kTitle = "                Current Settings\r\n\n";
const std::string kCaptureInactive =
    "Terminal mode file buffer is inactive\r\nUnused portion of buffer is 16186 bytes\r\n";
const std::string kAfterSpeed =
    "Use CTL-^ to send local command to remote\r\n"
    "LF sent after CR in \"L\" or \"T\" for a disk file\r\n"
    "XOFF testing used in terminal mode file output\r\n"
    "XON NOT automatically tested after CR in terminal mode file output\r\n"
    "\r\nChar. delay (terminal file mode) is:  20 ms. per character\r\n"
    "Line  delay (terminal file mode) is: 500 ms. per character\r\n";
// Three line ends of the display, then the prompt's own.
const std::string kEnd = "\r\n\r\n\r\n\r\n" + kPrompt;

TEST(SettingsDisplay, ShippedSettings) {
    World w;
    w.keys("?\r");
    w.run();
    EXPECT_EQ(afterFirstPrompt(w), "?\r\n" + kNewPage + kTitle + "Mode: CRC\r\nBackspace is backspace\r\n" +
                                       "Modem speed is 1200 bps \r\n" + kCaptureInactive + kAfterSpeed + kEnd);
}

// The capture state is set directly, without opening a file. The 100 bytes held come off the 16186
// of an empty buffer, leaving 16086, and that number must appear twice: in the display itself and
// in the line that comes before the prompt while a capture is open.
TEST(SettingsDisplay, AnOpenCaptureFileWithAHundredBytes) {
    World w;
    w.program().capture.captureFileOpen = 0xFF;
    w.program().capture.captureLength = 100;
    w.keys("?\r");
    w.run();
    const std::string free = "16086 Bytes of buffer free\r\n\n";
    EXPECT_EQ(afterFirstPrompt(w), "?\r\n" + kNewPage + kTitle + "Mode: CRC\r\nBackspace is backspace\r\n" +
                                       "Modem speed is 1200 bps \r\n" +
                                       "Terminal mode file buffer is active\r\n"
                                       "Unused portion of buffer is 16086 bytes\r\n" +
                                       kAfterSpeed + "\r\n\r\n\r\n\r\n" + free + kPrompt);
}

// The permission decides whether there is a line at all, and the switch only what it says: a
// printer that is on but not allowed shows nothing. Searching for the lines before and after it as
// one piece fixes its place and, for the empty case, proves its absence.
TEST(SettingsDisplay, PrinterLineOnlyWhenThePrinterIsAllowed) {
    struct Case {
        uint8_t allowed, on;
        const char* line;
    } cases[] = {{0x00, 0xFF, ""}, {0xFF, 0x00, "Printer buffer is OFF\r\n"}, {0xFF, 0xFF, "Printer buffer is ON\r\n"}};
    for (const Case& c : cases) {
        World w;
        w.config().set_printerAllowed(c.allowed);
        w.program().capture.printerOn = c.on;
        w.keys("?\r");
        w.run();
        EXPECT_NE(afterFirstPrompt(w).find(kTitle + "Mode: CRC\r\n" + c.line + "Backspace is"), std::string::npos)
            << int(c.allowed) << int(c.on);
    }
}

// The 0x1A takes the place of the carriage return and the twelve line feeds.
TEST(SettingsDisplay, StartsWithTheClearScreenTextWhenAllowed) {
    World w;
    w.config().set_clearScreenOk(0xFF);
    w.keys("?\r");
    w.run();
    EXPECT_TRUE(afterFirstPrompt(w).starts_with("?\r\n\x1A" + kTitle));
}

TEST(SettingsDisplay, ShowsWhatTheSettingsCommandsChanged) {
    World w;
    // With these three off, TIM is accepted, and the display then shows the time-to-send rate in
    // place of the modem speed.
    w.config().set_modemBoard(0);
    w.config().set_smartModem(0);
    w.config().set_setBaudAllowed(0);
    w.config().set_allowToggleBackspace(0xFF);
    // SPD takes its two digits without a carriage return, so TIM follows the 93 directly. Adding
    // one would put an empty command line in between.
    w.keys("TCC\rTBR\rTLC\rTLF\rTXO\rN\rY\rSPD\r93TIM\r8\r");
    w.keys("?\r");
    w.run();
    const std::string s = w.screen();
    const std::string display = s.substr(s.rfind(kTitle));
    EXPECT_EQ(display, kTitle + "Mode: CHECKSUM\r\nBackspace is rub\r\n" +
                           "Rate for the S mode time-to-send message is set to 9600 bps \r\n" + kCaptureInactive +
                           "Use CTL-^ before local command\r\n"
                           "LF NOT sent after CR in \"L\" or \"T\" for a disk file\r\n"
                           "XOFF testing NOT used in terminal mode file output\r\n"
                           "XON automatically tested after CR in terminal mode file output\r\n"
                           "\r\nChar. delay (terminal file mode) is:  90 ms. per character\r\n"
                           "Line  delay (terminal file mode) is: 300 ms. per character\r\n" +
                           kEnd);
}

// Text after the "?" is echoed in upper case and otherwise ignored. Each display ends with the
// prompt, so the next typed line follows it directly in the expected text.
TEST(SettingsDisplay, RepeatingItChangesNothing) {
    World w;
    w.keys("?\r?  anything after it\r?\r");
    w.run();
    const auto image = w.config().bytes();
    const std::string s = afterFirstPrompt(w);
    const std::string one = kNewPage + kTitle + "Mode: CRC\r\nBackspace is backspace\r\n" +
                            "Modem speed is 1200 bps \r\n" + kCaptureInactive + kAfterSpeed + kEnd;
    EXPECT_EQ(s, "?\r\n" + one + "?  ANYTHING AFTER IT\r\n" + one + "?\r\n" + one);
    // The comparison is with a world that has also run, though without keys, so a change that
    // starting up makes to the settings would not count as the display's doing.
    World fresh;
    fresh.run();
    EXPECT_EQ(image, fresh.config().bytes());
}

}  // namespace
}  // namespace vandro::sim
