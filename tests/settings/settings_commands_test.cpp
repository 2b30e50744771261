// SPD, TIM and the toggles: what each prints, what it stores, and when it refuses.
#include <gtest/gtest.h>

#include "sim/prompt_text.h"
#include "sim/sim_world.h"

namespace vandro::sim {
namespace {

// The screen from one prompt to the next: the echoed line with its line end, an empty line, the
// output, one more line end and the new prompt. Since the text ends in a prompt, results for
// commands typed one after another can simply be joined.
std::string commandShows(const std::string& typedLine, const std::string& output) {
    return typedLine + "\r\n\r\n" + output + "\r\n" + kPrompt;
}

// TIM is refused while even one of these three settings is on, so a test that wants TIM to ask its
// question must clear them all first.
void switchOffModemSpeed(ConfigBlock& cfg) {
    cfg.set_modemBoard(0);
    cfg.set_smartModem(0);
    cfg.set_setBaudAllowed(0);
}

// The first digit counts tens of milliseconds and the second hundreds: 9 and 7 are stored as they
// are and shown as 90 and 700 ms. A zero still prints at full width, as 00 and 000.
TEST(Spd, StoresBothDigitsAndShowsTheDelays) {
    struct Case {
        const char* keys;
        uint8_t charDelay, lineDelay;
        const char* charLine;
        const char* lineLine;
    } cases[] = {
        {"25", 2, 5, "is:  20 ms. per character", "is: 500 ms. per character"},
        {"00", 0, 0, "is:  00 ms. per character", "is: 000 ms. per character"},
        {"97", 9, 7, "is:  90 ms. per character", "is: 700 ms. per character"},
    };
    for (const Case& c : cases) {
        World w;
        // Both delays start at 4, a digit that no case types, so a value that was never stored
        // cannot pass for a stored one.
        w.config().set_charDelay(4);
        w.config().set_lineDelay(4);
        // There is no carriage return after the digits: SPD takes each one as a single key. A
        // return would already count as an answer, as the refusal test below shows.
        w.keys(std::string("SPD\r") + c.keys);
        w.run();
        const std::string expected = std::string("Delay between chars. (0-9): ") + c.keys[0] +
                                     "\r\nDelay at end of line (0-9): " + c.keys[1] +
                                     "\r\n\r\nChar. delay (terminal file mode) " + c.charLine +
                                     "\r\nLine  delay (terminal file mode) " + c.lineLine + "\r\n";
        EXPECT_EQ(afterFirstPrompt(w), commandShows("SPD", expected)) << c.keys;
        EXPECT_EQ(w.config().charDelay(), c.charDelay) << c.keys;
        EXPECT_EQ(w.config().lineDelay(), c.lineDelay) << c.keys;
    }
}

// Each digit is stored as soon as it is accepted, not when the command ends. With "3/" the
// character delay becomes 3 although the command is then refused, and the line delay keeps its
// shipped 5. The slash is the character just below 0, so it tests the lower edge of the digit
// range. A refused first key ends the command without the second question.
TEST(Spd, ANonDigitIsRefusedAndKeepsWhatWasStoredBefore) {
    struct Case {
        const char* keys;
        const char* shown;
        uint8_t charDelay, lineDelay;
    } cases[] = {
        {"X", "Delay between chars. (0-9): X\r\n", 2, 5},
        {"3/", "Delay between chars. (0-9): 3\r\nDelay at end of line (0-9): /\r\n", 3, 5},
        {"\r", "Delay between chars. (0-9): \r\r\n", 2, 5},
    };
    for (const Case& c : cases) {
        World w;
        w.keys(std::string("SPD\r") + c.keys);
        w.run();
        EXPECT_EQ(afterFirstPrompt(w), "SPD\r\n\r\n" + std::string(c.shown) + kInvalid + "\r\n" + kPrompt) << c.keys;
        EXPECT_EQ(w.config().charDelay(), c.charDelay) << c.keys;
        EXPECT_EQ(w.config().lineDelay(), c.lineDelay) << c.keys;
    }
}

// One setting that is on is enough for the refusal, whichever of the three it is, and 0x01 counts
// as on just as 0xFF does.
TEST(Tim, IsRefusedWhileTheProgramSetsTheLineSpeedItself) {
    struct Case {
        uint8_t modemBoard, smartModem, setBaudAllowed;
    } cases[] = {{0x00, 0xFF, 0xFF}, {0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}, {0, 0, 0x01}};
    for (const Case& c : cases) {
        World w;
        w.config().set_modemBoard(c.modemBoard);
        w.config().set_smartModem(c.smartModem);
        w.config().set_setBaudAllowed(c.setBaudAllowed);
        // Since TIM asks nothing here, the 9 is left over as a command line of its own. Its answer
        // follows on the screen, so the check below looks only at how the text starts.
        w.keys("TIM\r9\r");
        w.run();
        const std::string after = afterFirstPrompt(w);
        EXPECT_TRUE(after.starts_with("TIM\r\n\r\n" + kInvalid))
            << int(c.modemBoard) << int(c.smartModem) << int(c.setBaudAllowed);
        EXPECT_EQ(after.find("Enter value"), std::string::npos);
    }
}

TEST(Tim, TakesEveryDigitUpToNineteenThousandTwoHundred) {
    World w;
    switchOffModemSpeed(w.config());
    w.keys("TIM\r9\r");
    w.run();
    EXPECT_EQ(afterFirstPrompt(w), commandShows("TIM",
                                                "Use 0-8 to give baud rate for S mode time-to-send message,\r\n"
                                                "where 0=110, 1=300, 2=450, 3=600, 4=710, 5=1200, 6=2400, \r\n"
                                                "7=4800 8=9600 and 9=19200 Baud.\r\n\n"
                                                "Enter value: 9\r\n"
                                                "Rate for the S mode time-to-send message is set to 19200 bps \r\n"));
    EXPECT_EQ(w.config().modemSpeedIndex(), 9);
}

// Only the first character of the entry decides. "75" is taken as 7 and gives 4800, while " 1" is
// refused for its leading space although a digit follows. An empty entry is refused too and does
// not stand for the present value.
TEST(Tim, EntryForms) {
    struct Case {
        const char* entry;
        bool refused;
        uint8_t index;
        const char* speedName;
    } cases[] = {
        {"0", false, 0, "110"}, {"3", false, 3, "600"}, {"75", false, 7, "4800"},
        {"", true, 5, ""},      {"X1", true, 5, ""},    {" 1", true, 5, ""},
    };
    for (const Case& c : cases) {
        World w;
        switchOffModemSpeed(w.config());
        // Index 5 is what a refused entry must leave behind; the accepted entries give 0, 3 and 7,
        // so the two outcomes cannot be confused.
        w.config().set_modemSpeedIndex(5);
        w.keys(std::string("TIM\r") + c.entry + "\r");
        w.run();
        const std::string after = afterFirstPrompt(w);
        const std::string tail = std::string("Enter value: ") + c.entry + "\r\n" +
                                 (c.refused ? kInvalid
                                            : std::string("Rate for the S mode time-to-send message is set to ") +
                                                  c.speedName + " bps \r\n") +
                                 "\r\n" + kPrompt;
        // If the screen were shorter than the tail, the unsigned subtraction below would wrap
        // round and substr would throw, so the test stops here with a readable failure.
        ASSERT_GE(after.size(), tail.size()) << c.entry;
        EXPECT_EQ(after.substr(after.size() - tail.size()), tail) << c.entry;
        EXPECT_EQ(w.config().modemSpeedIndex(), c.index) << c.entry;
    }
}

// The flag is complemented each time: the shipped 0xFF becomes 0x00 for checksum and then 0xFF
// again for CRC.
TEST(Toggles, TccTwiceGoesToChecksumAndBack) {
    World w;
    w.keys("TCC\rTCC\r");
    w.run();
    EXPECT_EQ(afterFirstPrompt(w), commandShows("TCC", "Mode: CHECKSUM\r\n") + commandShows("TCC", "Mode: CRC\r\n"));
    EXPECT_EQ(w.config().crcMode(), 0xFF);
}

// T1K is there whatever the image says (it is none of its toggles), and the "?"
// display shows it only while it is on, so the classic display stays as it was.
TEST(Toggles, T1kTwiceTurnsOneKBlocksOnAndOffAndTheDisplayShowsItWhileOn) {
    World w;
    w.keys("T1K\r?\rT1K\r");
    w.run();
    const std::string shown = afterFirstPrompt(w);
    EXPECT_TRUE(shown.starts_with(commandShows("T1K", "Send blocks: 1K\r\n"))) << shown;
    EXPECT_NE(shown.find("Mode: CRC\r\nSend blocks: 1K\r\n"), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with(commandShows("T1K", "Send blocks: 128\r\n"))) << shown;
    EXPECT_FALSE(w.program().transfer.sendLongBlocks);
}

// One toggle to try: the command, the config offset of the byte that permits it, the offset of the
// flag it changes, the flag's value beforehand and the line shown after one use. Both table tests
// below run through the same rows, once permitted and once not.
struct Toggle {
    const char* command;
    uint16_t allow;
    uint16_t flag;
    uint8_t before;
    const char* lineAfter;
};

const Toggle kToggles[] = {
    {"TCC", offset::allowToggleCrc, offset::crcMode, 0xFF, "Mode: CHECKSUM\r\n"},
    {"TBR", offset::allowToggleBackspace, offset::backspaceToRubout, 0x00, "Backspace is rub\r\n"},
    {"TBR", offset::allowToggleBackspace, offset::backspaceToRubout, 0xFF, "Backspace is backspace\r\n"},
    {"TLC", offset::allowToggleLocal, offset::localNeedsPrefix, 0x00, "Use CTL-^ before local command\r\n"},
    {"TLC", offset::allowToggleLocal, offset::localNeedsPrefix, 0xFF, "Use CTL-^ to send local command to remote\r\n"},
    {"TLF", offset::allowToggleLf, offset::lfAfterCr, 0xFF,
     "LF NOT sent after CR in \"L\" or \"T\" for a disk file\r\n"},
    {"TLF", offset::allowToggleLf, offset::lfAfterCr, 0x00, "LF sent after CR in \"L\" or \"T\" for a disk file\r\n"},
    // A flag stored as 0x01 is on and stays on after one toggle (0xFE).
    {"TCC", offset::allowToggleCrc, offset::crcMode, 0x01, "Mode: CRC\r\n"},
};

TEST(Toggles, ComplementTheFlagAndShowItsLine) {
    for (const Toggle& t : kToggles) {
        World w;
        // The permission is set in each row because TBR ships switched off and would otherwise be
        // refused.
        w.config().at(t.allow) = 0xFF;
        w.config().at(t.flag) = t.before;
        w.keys(std::string(t.command) + "\r");
        w.run();
        EXPECT_EQ(afterFirstPrompt(w), commandShows(t.command, t.lineAfter)) << t.command << int(t.before);
        // The cast is needed because ~ works on an int: ~0xFF is -256 there, and only its low byte
        // is the 0x00 that the config holds.
        EXPECT_EQ(w.config().at(t.flag), static_cast<uint8_t>(~t.before)) << t.command;
    }
}

// Without permission the command must look like one that does not exist, and the flag must keep
// its value, so the refusal has to come before the change.
TEST(Toggles, SwitchedOffTheyAnswerLikeAnUnknownCommand) {
    for (const Toggle& t : kToggles) {
        World w;
        w.config().at(t.allow) = 0x00;
        w.config().at(t.flag) = t.before;
        w.keys(std::string(t.command) + "\r");
        w.run();
        EXPECT_EQ(afterFirstPrompt(w), std::string(t.command) + "\r\n\r\n" + kInvalid + "\r\n" + kPrompt);
        EXPECT_EQ(w.config().at(t.flag), t.before) << t.command;
    }
    World w;  // shipped: TBR is switched off
    w.keys("TBR\r");
    w.run();
    EXPECT_EQ(afterFirstPrompt(w), "TBR\r\n\r\n" + kInvalid + "\r\n" + kPrompt);
}

// The prefix is a control code and is shown as the character 0x40 above it: 0x0B gives 0x4B, which
// is K.
TEST(Toggles, TheLocalLineShowsTheConfiguredPrefixKey) {
    World w;
    w.config().set_localPrefixKey(0x0B);
    w.keys("TLC\r");
    w.run();
    EXPECT_EQ(afterFirstPrompt(w), commandShows("TLC", "Use CTL-K before local command\r\n"));
}

const std::string kXoffOn = "XOFF testing used in terminal mode file output\r\n";
const std::string kXoffOff = "XOFF testing NOT used in terminal mode file output\r\n";
const std::string kXonOn = "XON automatically tested after CR in terminal mode file output\r\n";
const std::string kXonOff = "XON NOT automatically tested after CR in terminal mode file output\r\n";
const std::string kFirstQuestion = "Use XOFF testing? (Y/N): ";
const std::string kSecondQuestion = "\r\nUse XON waiting after <CR> (Y/N): ";

// XON waiting and XOFF testing are never left on together. With Y and Y, the first answer turns
// XOFF testing on and shows that; the second turns XON waiting on, which switches XOFF testing off
// again and prints the "Therefore" line. That line comes after N and Y as well, where XOFF testing
// was off already. An empty second answer keeps the XON setting, so if it was on, XOFF testing
// ends up off.
TEST(Txo, AnswerPairs) {
    struct Case {
        const char* first;
        const char* second;
        uint8_t xonBefore;
        std::string lines;  // after the echo of the second answer
        uint8_t xoffAfter, xonAfter;
    } cases[] = {
        {"Y", "N", 0x00, kXonOff, 0xFF, 0x00},
        {"N", "Y", 0x00, kXonOn + "Therefore " + kXoffOff, 0x00, 0xFF},
        {"Y", "Y", 0x00, kXonOn + "Therefore " + kXoffOff, 0x00, 0xFF},
        {"N", "N", 0x00, kXonOff, 0x00, 0x00},
        {"y", "n", 0x00, kXonOff, 0xFF, 0x00},
        {"", "", 0x00, kXonOff, 0xFF, 0x00},
        {"", "", 0xFF, kXonOn + "Therefore " + kXoffOff, 0x00, 0xFF},
        {"YES", "NO", 0xFF, kXonOff, 0xFF, 0x00},
    };
    for (const Case& c : cases) {
        World w;
        w.config().set_xoffTesting(0xFF);
        w.config().set_xonWait(c.xonBefore);
        w.keys(std::string("TXO\r") + c.first + "\r" + c.second + "\r");
        w.run();
        std::string first = c.first, second = c.second;
        // The program echoes answers in upper case, so "y" is expected on the screen as "Y".
        for (char& ch : first) ch = static_cast<char>(toupper(ch));
        for (char& ch : second) ch = static_cast<char>(toupper(ch));
        // This line reports the state between the two questions, before a yes to XON waiting can
        // overrule it. XOFF testing starts on in each case, so only N gives the NOT text here.
        const std::string xoffLine = (first == "N") ? kXoffOff : kXoffOn;
        const std::string expected =
            kFirstQuestion + first + "\r\n" + xoffLine + kSecondQuestion + second + "\r\n" + c.lines;
        EXPECT_EQ(afterFirstPrompt(w), commandShows("TXO", expected)) << c.first << "/" << c.second;
        EXPECT_EQ(w.config().xoffTesting(), c.xoffAfter) << c.first << "/" << c.second;
        EXPECT_EQ(w.config().xonWait(), c.xonAfter) << c.first << "/" << c.second;
    }
}

TEST(Txo, AnOtherAnswerIsRefusedAndAsksNothingMore) {
    World w;
    w.keys("TXO\rQ\rY\r");
    w.run();
    const std::string after = afterFirstPrompt(w);
    // The Y typed after the refusal lands at the next prompt as a new command, so the comparison
    // ends with that prompt.
    EXPECT_EQ(after.substr(0, after.find(kPrompt) + kPrompt.size()),
              "TXO\r\n\r\n" + kFirstQuestion + "Q\r\n" + kInvalid + "\r\n" + kPrompt);
    EXPECT_EQ(after.find("XON waiting"), std::string::npos);
    EXPECT_EQ(w.config().xoffTesting(), 0xFF);
    EXPECT_EQ(w.config().xonWait(), 0x00);
}

// The first answer is stored before the second question is asked. Refusing the "?" therefore
// undoes nothing: XOFF testing stays off as N left it, and XON waiting keeps its shipped value.
TEST(Txo, ARefusedSecondAnswerKeepsTheFirst) {
    World w;
    w.keys("TXO\rN\r?\r");
    w.run();
    EXPECT_EQ(afterFirstPrompt(w),
              commandShows("TXO", kFirstQuestion + "N\r\n" + kXoffOff + kSecondQuestion + "?\r\n" + kInvalid));
    EXPECT_EQ(w.config().xoffTesting(), 0x00);
    EXPECT_EQ(w.config().xonWait(), 0x00);
}

TEST(Txo, SwitchedOffItAsksNothing) {
    World w;
    w.config().set_allowToggleXoff(0);
    w.keys("TXO\rN\rN\r");
    w.run();
    // The first N shows up right after the new prompt, which proves that it was read as a command
    // line and not as an answer.
    EXPECT_TRUE(afterFirstPrompt(w).starts_with("TXO\r\n\r\n" + kInvalid + "\r\n" + kPrompt + "N"));
    EXPECT_EQ(w.config().xoffTesting(), 0xFF);
}

// BPS sets any rate the line takes, on the command line or asked for; SET offers
// only its three. Nothing goes to a modem, and a refused entry keeps the speed.
TEST(Bps, SetsTheLineToAnyRateItTakes) {
    struct Case {
        std::string keys;
        unsigned speed;  // 0: refused
        std::string shown;
    };
    // 49 and 4000001 lie just outside the limits that the question names. "96OO" ends in two
    // letters O, so an entry that only begins with digits is refused as a whole and is not cut
    // down to 96.
    const Case cases[] = {
        {"BPS 57600\r", 57600, "BPS 57600\r\n\r\nModem speed is 57600 bps \r\n"},
        {"BPS\r31250\r", 31250,
         "BPS\r\n\r\nInput line speed (50 to 4000000 bps): 31250\r\nModem speed is 31250 bps \r\n"},
        {"BPS 49\r", 0, "BPS 49\r\n\r\n++ Incorrect entry ++\r\n\x07"},
        {"BPS 4000001\r", 0, "BPS 4000001\r\n\r\n++ Incorrect entry ++\r\n\x07"},
        {"BPS 96OO\r", 0, "BPS 96OO\r\n\r\n++ Incorrect entry ++\r\n\x07"},
        {"BPS\r\r", 0, "BPS\r\n\r\nInput line speed (50 to 4000000 bps): \r\n++ Incorrect entry ++\r\n\x07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        World w;
        w.program().modem.direct = true;
        w.keysAfter(kPrompt, c.keys);
        w.run();
        const std::string screen = afterFirstPrompt(w);
        // Cuts off the last prompt and the line end before it, which is why the expected texts in
        // the table carry neither.
        EXPECT_EQ(screen.substr(0, screen.rfind("\r\n" + std::string(kPrompt))), c.shown);
        EXPECT_EQ(w.remote.received(), "");
        EXPECT_EQ(w.remote.speed(), c.speed != 0 ? c.speed : 1200u);  // the start's speed when refused
    }
}

}  // namespace
}  // namespace vandro::sim
