// The phone library: key look-up, the end of the library, NUM and the displays.
#include <gtest/gtest.h>

#include "modem/dialer_fixture.h"
#include "modem/phone_library.h"
#include "sim/sim_world.h"

namespace vandro::sim {
namespace {

TEST(PhoneLibrary, KeysSelectEntriesByPosition) {
    World w;
    putTestLibrary(w.config());
    // The entry's own key byte plays no part.
    putLibraryEntry(w.config(), 25, libraryEntryText('?', "Odd Key", "555-0199"));
    // A to Z are positions 0 to 25 and the digits follow from 26, so '5' is 26 + 5 = 31. The
    // refused keys '@', '[', '/' and ':' are the character codes just outside the two ranges.
    struct Case {
        char key;
        int entry;  // -1: refused
    } cases[] = {
        {'A', 0},  {'B', 1},  {'Z', 25}, {'0', 26}, {'5', 31}, {'9', 35},  {'@', -1},
        {'[', -1}, {'/', -1}, {':', -1}, {'a', -1}, {' ', -1}, {'\0', -1},
    };
    for (const Case& c : cases) {
        const auto entry = findLibraryEntry(w.program().modem, c.key);
        if (c.entry < 0) {
            EXPECT_FALSE(entry) << c.key;
            continue;
        }
        // Stops here on a refusal, since the result is dereferenced next.
        ASSERT_TRUE(entry) << c.key;
        EXPECT_EQ(*entry, w.config().libraryEntry(c.entry)) << c.key;
        EXPECT_EQ(entry->size(), 34u);
    }
}

TEST(PhoneLibrary, NulAtTheStartOfAnEntryEndsTheLibraryAfterIt) {
    World w;
    putTestLibrary(w.config());
    // Position 3 is D's entry. Its first byte becomes NUL, yet D itself is still found; E is the
    // first key refused.
    w.config().at(offset::phoneLibrary + 3 * kLibraryEntrySize) = 0x00;
    for (char key : {'A', 'B', 'C', 'D'}) EXPECT_TRUE(findLibraryEntry(w.program().modem, key)) << key;
    for (char key : {'E', 'Z', '0', '9'}) EXPECT_FALSE(findLibraryEntry(w.program().modem, key)) << key;
}

TEST(PhoneLibrary, DialerRefusesKeysBeyondTheEnd) {
    World w;
    putTestLibrary(w.config());
    w.config().at(offset::phoneLibrary + 3 * kLibraryEntrySize) = 0x00;
    // The modem would answer a dial with a connect, so the empty dial list below shows that the
    // key was refused before dialling.
    ScriptedModem modem(w, {kConnect});
    w.keys("E\r");
    w.run({"C"});
    EXPECT_NE(w.screen().find("E\r\n\r\n++ Bad library number called ++\r\n\n"), std::string::npos);
    EXPECT_TRUE(modem.dials().empty());
}

// NUM: each entry's text without its key and '=', two columns.
std::string numListing(World& w) {
    // Without leave to clear the screen, a return and 12 line feeds stand in for the clear code.
    std::string s = "\r" + std::string(12, '\n') + "           Library of Phone Numbers of Remote Systems\r\n\n";
    // Row i pairs position i with i + 18: 18 rows cover the 36 entries, the last pairing 17 with
    // 35.
    for (int i = 0; i < 18; ++i)
        s += std::string(w.config().libraryEntry(i).substr(2)) + "   " +
             std::string(w.config().libraryEntry(i + 18).substr(2)) + "\r\n";
    return s + "\r\n\r\n";
}

TEST(PhoneLibrary, NumListsTheLibraryWhenNoDiallingModemIsConfigured) {
    World w;
    putTestLibrary(w.config());
    w.config().set_smartModem(0);
    w.config().set_modemBoard(0);
    w.keysAfter(kCommandPrompt, "NUM\r");
    w.run();
    EXPECT_EQ(screenFrom(w, "NUM\r\n"), "NUM\r\n\r\n" + numListing(w) + "\r\n" + kCommandPrompt);
    // numListing reads the same library, so the first and last rows are also checked as literal
    // text.
    EXPECT_NE(w.screen().find("\nSystem 00...............555-0100   System 18...............555-0118\r\n"),
              std::string::npos);
    EXPECT_NE(w.screen().find("\r\nSystem 17...............555-0117   System 35...............555-0135\r\n\r\n\r\n"),
              std::string::npos);
}

TEST(PhoneLibrary, NumShowsAllPositionsOfAnEndedLibraryAndClearsTheScreenWhenAllowed) {
    World w;
    putTestLibrary(w.config());
    w.config().set_smartModem(0);
    w.config().set_modemBoard(0);
    w.config().set_clearScreenOk(0xFF);
    w.config().at(offset::phoneLibrary + 3 * kLibraryEntrySize) = 0x00;
    w.keysAfter(kCommandPrompt, "NUM\r");
    w.run();
    const std::string after = screenFrom(w, "NUM\r\n\r\n\x1A           Library");
    ASSERT_FALSE(after.empty());
    // Position 35 lies far past the NUL in entry 3: the end mark limits look-up, not the listing.
    EXPECT_NE(after.find("System 35"), std::string::npos);
}

TEST(PhoneLibrary, DisplaysLeaveTheCaptureBufferAlone) {
    for (const char* typed : {"NUM\r", "CAL\r"}) {
        World w;
        const bool num = std::string(typed) == "NUM\r";
        if (num) {
            w.config().set_smartModem(0);
            w.config().set_modemBoard(0);
        }
        Program& p = w.program();
        // Capture is made active with 5 bytes held, so a display that went through it would change
        // the length or the buffer.
        p.capture.captureFileOpen = 0xFF;
        p.capture.captureLength = 5;
        for (size_t i = 0; i < p.terminal.captureBuffer.size(); ++i)
            p.terminal.captureBuffer[i] = static_cast<uint8_t>(i * 7);
        const auto before = p.terminal.captureBuffer;
        w.keysAfter(kCommandPrompt, typed);
        w.run();
        // Without proof that the display appeared, an untouched buffer would show nothing.
        EXPECT_NE(w.screen().find(num ? "Library of Phone Numbers" : "CTL-X quits"), std::string::npos) << typed;
        EXPECT_TRUE(p.terminal.captureBuffer == before) << typed;
        EXPECT_EQ(p.capture.captureLength, 5) << typed;
    }
}

}  // namespace
}  // namespace vandro::sim
