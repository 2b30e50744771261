// The dialer's entry: the library shown before the prompt, library keys, typed
// numbers, the dial templates, ringback, and the CAL command line.
#include <gtest/gtest.h>

#include "modem/dialer.h"
#include "sim/sim_world.h"
#include "modem/dialer_fixture.h"

namespace vandro::sim {
namespace {

// Plays whole sessions in a simulated world and checks them from outside: the bytes the modem
// received, the screen text and the DTR changes. Configuration, ScriptedModem and queued keys must
// be in place before run(), which plays the session through. Starting with the argument "C" leads
// to the dial prompt; starting without it leads to the command prompt, where keysAfter() types a
// CAL command. Loops build a fresh World per case, so received bytes, screen text and library
// edits do not carry over.
const std::string kConnected = "\r\n\nCONNECTED - hit any key to stop the bell\x07";

// The dial display: CR LF LF and 18 lines of two whole entries.
std::string dialDisplay() {
    std::string s = "\r\n\n";
    // Entry i sits beside entry i + 18, so the keys run down the columns: the first line pairs A
    // with S, the last (i = 17) pairs R with 9.
    for (int i = 0; i < 18; ++i) s += testEntry(i) + "   " + testEntry(i + 18) + "\r\n";
    return s;
}

TEST(DialerEntry, CommandLineCShowsTheLibraryAndAsks) {
    World w;
    putTestLibrary(w.config());
    w.run({"C"});
    const std::string newPage = "\r" + std::string(12, '\n');
    // Compares for equality instead of searching: with no keys queued, the prompt must be the last
    // thing on the screen.
    EXPECT_EQ(screenFrom(w, newPage), newPage + dialDisplay() + kDialPrompt);
    // Pins the layout literally, because the display check above builds its expectation with the
    // same helper that filled the library: 11 characters of key and name, 15 dots and 8 of number
    // make 34.
    EXPECT_EQ(testEntry(0) + "   " + testEntry(18),
              "A=System 00...............555-0100   S=System 18...............555-0118");
    // C on the command line: the port is left alone and the modem gets nothing.
    EXPECT_EQ(w.remote.received(), "");
}

TEST(DialerEntry, LibraryKeyDialsTheNumberAfterTheName) {
    for (const char* typed : {"A\r", "a\r"}) {
        World w;
        putTestLibrary(w.config());
        ScriptedModem modem(w, {kConnect});
        w.keys(typed);
        w.run({"C"});
        EXPECT_EQ(w.remote.received(), "ATDP 5550100\r") << typed;
        // The screen gets the whole entry, name and hyphen included, while the modem got the
        // digits alone.
        EXPECT_NE(w.screen().find(kDialPrompt + "A\r\nATDP " + testEntry(0) + " - try #1 " + kConnected),
                  std::string::npos)
            << typed;
        // A connection keeps the line up.
        EXPECT_TRUE(w.remote.dtrHistory().empty()) << typed;
    }
}

TEST(DialerEntry, TypedNumbersSendOnlyDiallingCharacters) {
    // With method T, '<' and '>' each become eight commas and the screen gains a space after the
    // sign; with P the sign is dropped and no space appears. An R between digits is dropped too,
    // unlike the final R in the ringback test.
    struct Case {
        const char* typed;
        uint8_t method;
        const char* sent;   // to the modem, CR included
        const char* shown;  // from the dial command to the try count
    } cases[] = {
        {"1-23\r", 'P', "ATDP 123\r", "ATDP 1-23 - try #1 "},
        {"9,1-23\r", 'P', "ATDP 9,123\r", "ATDP 9,1-23 - try #1 "},
        {"(555) 01.00 *7#\r", 'P', "ATDP 5550100*7#\r", "ATDP (555) 01.00 *7# - try #1 "},
        {"<123\r", 'T', "ATDT ,,,,,,,,123\r", "ATDT < 123 - try #1 "},
        {"1>2\r", 'T', "ATDT 1,,,,,,,,2\r", "ATDT 1> 2 - try #1 "},
        {"<123\r", 'P', "ATDP 123\r", "ATDP <123 - try #1 "},
        {"1R2\r", 'P', "ATDP 12\r", "ATDP 1R2 - try #1 "},
    };
    for (const Case& c : cases) {
        World w;
        w.config().set_dialMethod(c.method);
        ScriptedModem modem(w, {kConnect});
        w.keys(c.typed);
        w.run({"C"});
        EXPECT_EQ(w.remote.received(), c.sent) << c.typed;
        const std::string shown = screenFrom(w, "ATD");
        // Compares a prefix, since the connection text follows the try count.
        EXPECT_EQ(shown.substr(0, std::string(c.shown).size()), c.shown) << c.typed;
    }
}

// '<' sends the first template and '>' the second. The x's are not sent and '$' ends the text, so
// "<2>3" becomes "9,*" + "2" + "#1" + "3" = "9,*2#13".
TEST(DialerEntry, TemplatesComeFromThePatchArea) {
    World w;
    w.config().set_dialMethod('T');
    const std::string first = "x9x,*$";
    const std::string second = "#1$";
    std::copy(first.begin(), first.end(), w.config().ptr(offset::dialMacros));
    // The second template starts kDialMacroSize bytes after the first. The copy adds no
    // terminator, so the '$' in the text has to mark its end.
    std::copy(second.begin(), second.end(), w.config().ptr(offset::dialMacros + kDialMacroSize));
    ScriptedModem modem(w, {kConnect});
    w.keys("<2>3\r");
    w.run({"C"});
    EXPECT_EQ(w.remote.received(), "ATDT 9,*2#13\r");
}

// The digits go out before the final R is reached, and the refusal then replaces the CR.
// ScriptedModem acts on a CR, so it gives no result here.
TEST(DialerEntry, RingbackIsRefusedAfterTheDigitsWithoutACr) {
    struct Case {
        const char* typed;
        const char* sent;
        const char* shown;
    } cases[] = {
        {"123R\r", "ATDP 123", "ATDP 123R"},
        {"B\r", "ATDP 5550101", "ATDP B=Calls Back............555-0101 R"},
    };
    for (const Case& c : cases) {
        World w;
        putTestLibrary(w.config());
        // Must follow putTestLibrary, which would otherwise overwrite slot 1, the place of key B.
        putLibraryEntry(w.config(), 1, libraryEntryText('B', "Calls Back", "555-0101 R"));
        ScriptedModem modem(w, {kConnect});
        w.keys(c.typed);
        w.run({"C"});
        EXPECT_EQ(w.remote.received(), c.sent) << c.typed;
        EXPECT_NE(
            w.screen().find(std::string(c.shown) + "\r\n++ No ringback for Smartmodem ++\r\n\r\n" + kCommandPrompt),
            std::string::npos)
            << c.typed;
        // The plain exit drops the line.
        ASSERT_EQ(w.remote.dtrHistory().size(), 2u) << c.typed;
        // A dropped line shows as two DTR records: off, then on again.
        EXPECT_FALSE(w.remote.dtrHistory()[0].on);
        EXPECT_TRUE(w.remote.dtrHistory()[1].on);
    }
}

TEST(DialerEntry, BadLibraryKeysAreRefusedThenDrainedAndDropped) {
    // Apart from '%', these are the ASCII neighbours of the valid ranges: '/' and ':' enclose 0-9,
    // '@' and '[' enclose A-Z. An off-by-one in a range check would let one through.
    for (const char* typed : {"%\r", "[\r", "@\r", "/\r", ":\r"}) {
        World w;
        ScriptedModem modem(w, {kConnect});
        w.keys(typed);
        w.run({"C"});
        EXPECT_EQ(w.remote.received(), "") << typed;
        EXPECT_NE(w.screen().find(std::string(1, typed[0]) + "\r\n\r\n++ Bad library number called ++\r\n\n\r\n"),
                  std::string::npos)
            << typed;
        ASSERT_EQ(w.remote.dtrHistory().size(), 2u) << typed;
        // drainLine waits two seconds of quiet before the line is dropped.
        EXPECT_GE(w.remote.dtrHistory()[0].at, 2s) << typed;
        EXPECT_NE(screenFrom(w, "called ++").find(kCommandPrompt), std::string::npos) << typed;
    }
}

TEST(DialerEntry, LibraryEntryWithoutADotSendsTheCommandAlone) {
    World w;
    putTestLibrary(w.config());
    // "C=" plus 32 X's fills all 34 characters, leaving no dot to mark where a number begins.
    putLibraryEntry(w.config(), 2, "C=" + std::string(32, 'X'));
    ScriptedModem modem(w, {kConnect});
    w.keys("C\r");
    w.run({"C"});
    // Neither digits nor a CR follow the command, so the modem has nothing to answer and the
    // dialer leaves by dropping the line.
    EXPECT_EQ(w.remote.received(), "ATDP ");
    EXPECT_NE(w.screen().find("ATDP C=" + std::string(32, 'X') + "\r\n\r\n" + kCommandPrompt), std::string::npos);
    EXPECT_EQ(w.remote.dtrHistory().size(), 2u);
    EXPECT_EQ(w.screen().find("try #"), std::string::npos);
}

TEST(DialerEntry, CalCommandLineCarriesTheEntry) {
    World w;
    putTestLibrary(w.config());
    ScriptedModem modem(w, {kConnect});
    w.keysAfter(kCommandPrompt, "CAL B\r");
    w.run();
    // The display and its prompt are skipped.
    EXPECT_EQ(w.screen().find(kDialPrompt), std::string::npos);
    // dials() records a command when its CR arrives, so this also proves that the dial was
    // completed, and just once.
    EXPECT_EQ(modem.dials(), std::vector<std::string>{testDigits(1)});
    EXPECT_NE(w.screen().find("CAL B\r\n\r\nATDP " + testEntry(1) + " - try #1 "), std::string::npos);
}

TEST(DialerEntry, ADirectLineHasNoModemToDial) {
    struct Case {
        const char* typed;
        std::vector<std::string> commandLine;
    };
    for (const Case& c : {Case{"CAL B\r", {}}, Case{"CAL\r", {}}, Case{"", {"C"}}}) {
        // The command-line case has an empty typed text, so it needs a label of its own in failure
        // messages.
        SCOPED_TRACE(c.commandLine.empty() ? c.typed : "C on the command line");
        World w;
        putTestLibrary(w.config());
        w.program().modem.direct = true;
        ScriptedModem modem(w, {kConnect});
        // Without a typed command no keys are queued; "C" alone must bring up the refusal.
        if (*c.typed != 0) w.keysAfter(kCommandPrompt, c.typed);
        w.run(c.commandLine);
        EXPECT_EQ(w.remote.received(), "");
        EXPECT_TRUE(modem.dials().empty());
        EXPECT_NE(w.screen().find("\r\n++ No modem on a direct line: nothing to dial ++\r\n\x07"), std::string::npos)
            << w.screen();
        EXPECT_EQ(w.screen().find("try #"), std::string::npos);
    }
}

// The blank decides: "CAL " carries an entry, though an empty one, and skips the display, while a
// bare "CAL" shows the library and asks.
TEST(DialerEntry, CalWithNothingAfterItsBlankIsAnEmptyEntry) {
    World w;
    ScriptedModem modem(w, {kConnect});
    w.keysAfter(kCommandPrompt, "CAL \r");
    w.run();
    const std::string after = screenFrom(w, "CAL \r\n");
    EXPECT_EQ(after.find(kDialPrompt), std::string::npos);
    EXPECT_EQ(after, "CAL \r\n\r\n\r\n\r\n" + kCommandPrompt);
    // The plain exit drops the line even for an empty entry.
    EXPECT_FALSE(w.remote.dtrHistory().empty());
}

// Enter alone sends nothing to the modem, yet DTR still goes off and on again.
TEST(DialerEntry, EmptyAnswerAtThePromptTakesThePlainExit) {
    World w;
    ScriptedModem modem(w, {kConnect});
    w.keys("\r");
    w.run({"C"});
    EXPECT_EQ(screenFrom(w, kDialPrompt), kDialPrompt + "\r\n\r\n\r\n" + kCommandPrompt);
    EXPECT_EQ(w.remote.received(), "");
    EXPECT_EQ(w.remote.dtrHistory().size(), 2u);
}

TEST(DialerEntry, CalShowsTheLibraryWhenNoEntryFollows) {
    World w;
    putTestLibrary(w.config());
    w.keysAfter(kCommandPrompt, "CAL\r");
    w.run();
    EXPECT_NE(screenFrom(w, "CAL\r\n").find(dialDisplay() + kDialPrompt), std::string::npos);
}

// Both settings are cleared together, and CAL is then rejected as an unknown command before its
// entry is looked at.
TEST(DialerEntry, CalIsRefusedWithoutADiallingModem) {
    World w;
    w.config().set_smartModem(0);
    w.config().set_modemBoard(0);
    w.keysAfter(kCommandPrompt, "CAL A\r");
    w.run();
    EXPECT_NE(w.screen().find("CAL A\r\n\r\n++ Invalid command ++\r\n\x07"), std::string::npos);
}

}  // namespace
}  // namespace vandro::sim
