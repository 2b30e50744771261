// Dial lists: keys separated by '/' (terminal mode at once) or ',' (the bell), dialled
// in turn without asking, round again, from the first 63 characters of the entry.
#include <gtest/gtest.h>

#include "modem/dialer_fixture.h"
#include "sim/sim_world.h"

namespace vandro::sim {
namespace {

// Runs dial lists against a ScriptedModem whose results steer the session: a busy or unanswered
// call moves the dialer to the next key, a connection ends the dialling, and an empty result
// leaves the last call waiting. Since the final result repeats, the script also settles how many
// dials take place. The checks compare the numbers dialled, in order, with the screen text, where
// a missing redial question shows that the list went on by itself.
const std::string kConnected = "\r\n\nCONNECTED - hit any key to stop the bell\x07";
const std::string kTerminalNow = "\r\n\n(in Terminal-mode now)\r\n\n";

// Turns library indexes into the digits the modem should see: {0, 2} gives "5550100" and
// "5550102".
std::vector<std::string> digitsOf(std::initializer_list<int> entries) {
    std::vector<std::string> v;
    for (int k : entries) v.push_back(testDigits(k));
    return v;
}

TEST(DialList, SlashListDialsInTurnAndConnectsStraightToTerminalMode) {
    World w;
    putTestLibrary(w.config());
    // Three failures for three keys, so the connection can come only after the list has wrapped
    // round to A.
    ScriptedModem modem(w, {kBusy, kNoCarrier, kBusy, kConnect});
    w.keys("A/B/C\r");
    w.run({"C"});
    EXPECT_EQ(modem.dials(), digitsOf({0, 1, 2, 0}));
    EXPECT_EQ(w.screen().find("Redial?"), std::string::npos);
    // A lone CR precedes each later command, so attempts overwrite one screen line. The try number
    // counts on through the wrap: A returns as #4.
    EXPECT_NE(
        w.screen().find("ATDP " + testEntry(0) + " - try #1 \rATDP " + testEntry(1) + " - try #2 \rATDP " +
                        testEntry(2) + " - try #3 \rATDP " + testEntry(0) + " - try #4 " + kConnected + kTerminalNow),
        std::string::npos);
}

TEST(DialList, CommaListRingsTheBellEverySecondUntilAKey) {
    World w;
    putTestLibrary(w.config());
    ScriptedModem modem(w, {kBusy, kConnect});
    // The key comes three and a half seconds after the connection.
    modem.onDial = [&w](int index, Micros at) {
        // Index 1 is the second dial, the one that connects. Its result arrives 2 s after the CR,
        // the modem's default delay, so the key lands 3.5 s after that.
        if (index == 1) w.keysAt(at + 2s + 3500ms, "k");
    };
    w.keys("A,B\r");
    w.run({"C"});
    EXPECT_EQ(modem.dials(), digitsOf({0, 1}));
    // kConnected already ends with one bell; the three more fall 1, 2 and 3 s later, before the
    // key at 3.5 s.
    EXPECT_NE(w.screen().find(kConnected + "\x07\x07\x07" + kTerminalNow), std::string::npos);
    // The key that stops the bell is not sent.
    EXPECT_EQ(w.remote.received().find('k'), std::string::npos);
}

TEST(DialList, ContinuousRedialOfASingleEntryRingsTheBellToo) {
    World w;
    putTestLibrary(w.config());
    ScriptedModem modem(w, {kBusy, kConnect});
    modem.onDial = [&w](int index, Micros at) {
        // The key comes 1.5 s after the connection, leaving time for a single extra bell.
        if (index == 1) w.keysAt(at + 2s + 1500ms, "k");
    };
    w.keys("A\r");
    w.keysAfter(kRedialQuestion, "C");
    w.run({"C"});
    EXPECT_NE(w.screen().find(kConnected + "\x07" + kTerminalNow), std::string::npos);
}

TEST(DialList, SingleKeyWithSlashRedialsIt) {
    World w;
    putTestLibrary(w.config());
    ScriptedModem modem(w, {kBusy, kBusy, kNoCarrier, kConnect});
    w.keys("D/\r");
    w.run({"C"});
    EXPECT_EQ(modem.dials(), digitsOf({3, 3, 3, 3}));
    EXPECT_NE(w.screen().find(kConnected + kTerminalNow), std::string::npos);
}

// "1/2" is a list, and key 1 is entry 27, after the 26 letters. "9,1-23" and "9,123" have keys
// without a separator between them, so they are numbers with a comma. "A/BC" fails likewise and,
// as a number, holds nothing to dial, hence the empty string.
TEST(DialList, ListsAreKeysWithASeparatorAfterEach) {
    struct Case {
        const char* typed;
        std::string firstDial;
        bool list;  // dialled again without the redial question
    } cases[] = {
        {"1/2", testDigits(27), true}, {"A/B,C", testDigits(0), true}, {"A,", testDigits(0), true},
        {"9,1-23", "9,123", false},    {"9,123", "9,123", false},      {"A/BC", "", false},
    };
    for (const Case& c : cases) {
        World w;
        putTestLibrary(w.config());
        // A list goes on to a second dial, which stays unanswered and ends the run; a number stops
        // at the redial question, where the N is typed.
        ScriptedModem modem(w, {kBusy, ""});
        w.keys(std::string(c.typed) + "\r");
        w.keysAfter(kRedialQuestion, "N");
        w.run({"C"});
        ASSERT_FALSE(modem.dials().empty()) << c.typed;
        EXPECT_EQ(modem.dials()[0], c.firstDial) << c.typed;
        EXPECT_EQ(modem.dials().size(), c.list ? 2u : 1u) << c.typed;
        EXPECT_EQ(w.screen().find("Redial?") == std::string::npos, c.list) << c.typed;
    }
}

TEST(DialList, OnlyTheFirstSixtyThreeCharactersFormTheList) {
    World w;
    putTestLibrary(w.config());
    std::vector<std::string> results(33, kBusy);
    results.push_back("");  // the 34th dial is never answered: the run ends there
    ScriptedModem modem(w, results, 200ms);
    std::string list;
    // 31 pairs make 62 characters, so the list holds 32 keys: dials 0 to 30 call A, dial 31 calls
    // B, and dial 32 starts again at A.
    for (int i = 0; i < 31; ++i) list += "A/";
    list += "B/C/D";  // B is the 63rd character; C and D lie beyond
    w.keys(list + "\r");
    w.run({"C"});
    ASSERT_EQ(modem.dials().size(), 34u);
    EXPECT_EQ(modem.dials()[31], testDigits(1));
    EXPECT_EQ(modem.dials()[32], testDigits(0));
    for (const std::string& d : modem.dials()) EXPECT_TRUE(d == testDigits(0) || d == testDigits(1));
}

// The list is accepted and A dialled first; '%' is refused when its turn comes.
TEST(DialList, BadKeyInAListEndsTheDialAndClearsTheRedial) {
    World w;
    putTestLibrary(w.config());
    ScriptedModem modem(w, {kBusy});
    w.keys("A/%\r");
    w.run({"C"});
    EXPECT_EQ(modem.dials(), digitsOf({0}));
    EXPECT_NE(w.screen().find(" - try #1 \r\r\n++ Bad library number called ++\r\n\n\r\n\r\n" + kCommandPrompt),
              std::string::npos);
    EXPECT_EQ(w.remote.dtrHistory().size(), 2u);
    // Both fields must return to zero, or a later dial would start with this list's state.
    EXPECT_EQ(w.program().modem.continuousRedial, 0);
    EXPECT_EQ(w.program().modem.dialListIndex, 0);
}

TEST(DialList, ListWithAnEndedLibraryRefusesTheKeysBeyondTheEnd) {
    World w;
    putTestLibrary(w.config());
    // A zero in the key position of entry 3 ends the library there. C (entry 2) is still dialled,
    // but E (entry 4) is refused although its text is still in place.
    w.config().at(offset::phoneLibrary + 3 * kLibraryEntrySize) = 0x00;
    ScriptedModem modem(w, {kBusy});
    w.keys("C/E\r");
    w.run({"C"});
    EXPECT_EQ(modem.dials(), digitsOf({2}));
    EXPECT_NE(w.screen().find("++ Bad library number called ++"), std::string::npos);
}

}  // namespace
}  // namespace vandro::sim
