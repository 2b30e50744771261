// Console primitives: the line editor, numbers, the byte display, the clock scaling.
#include <gtest/gtest.h>

#include "console/console.h"
#include "sim/sim_world.h"

namespace vandro::sim {
namespace {

// What a typed line leaves behind: the text kept in the buffer and the echo on the screen, which
// differ as soon as something is erased or a control character is typed.
struct Edited {
    std::string text;  // the stored characters
    std::string shown;
};

Edited edit(const std::string& typed, int capacity = 128) {
    World w;
    w.keys(typed);
    // The layout of CP/M's console buffer: byte 0 holds the capacity, set by the caller, byte 1
    // the count, filled in by readLine, and the text starts at byte 2.
    std::vector<uint8_t> buffer(2 + capacity + 1, 0);
    buffer[0] = static_cast<uint8_t>(capacity);
    readLine(w.program().console, buffer.data());
    Edited e;
    e.text.assign(reinterpret_cast<char*>(&buffer[2]), buffer[1]);
    // The unused part must be blanks, not the zeros the buffer was created with.
    for (int i = buffer[1]; i < capacity; ++i) EXPECT_EQ(buffer[2 + i], ' ');
    e.shown = w.screen();
    return e;
}

TEST(ReadLine, EditingKeys) {
    struct Case {
        const char* typed;
        const char* text;
        const char* shown;
    } cases[] = {
        {"dir\r", "DIR", "DIR\r\n"},
        {"\x08\r", "", "\r\n"},
        {"AB\x08\r", "A", "AB\x08 \x08\r\n"},
        {"AB\x7F\r", "A", "AB\x08 \x08\r\n"},
        {"AB\x15"
         "C\r",
         "C", "AB#\r\nC\r\n"},
        {"A\x0E"
         "B\x12\r",
         "A\x0E"
         "B",
         "AB#\r\nA\x0E"
         "B\r\n"},
        {"\x05", "\x05", "\r\n"},
    };
    for (const Case& c : cases) {
        const Edited e = edit(c.typed);
        EXPECT_EQ(e.text, c.text) << c.typed;
        EXPECT_EQ(e.shown, c.shown) << c.typed;
    }
}

TEST(ReadLine, AFullBufferRingsAndRefusesEvenCtlE) {
    // With room for three, both CTL-E and "D" only ring the bell, and the CR still ends the line.
    const Edited e = edit(
        "ABC\x05"
        "D\r",
        3);
    EXPECT_EQ(e.text, "ABC");
    EXPECT_EQ(e.shown, "ABC\x07\x07\r\n");
    EXPECT_EQ(edit(std::string(129, 'X') + "\r").shown, std::string(128, 'X') + "\x07\r\n");
}

TEST(MatchKeyword, ComparesOnlyTheKeywordsLetters) {
    const uint8_t dirx[] = "DIRX", di[] = "DI ";
    // Extra letters are ignored, which is why DIRX works as DIR; a blank in place of a letter does
    // not match.
    EXPECT_TRUE(matchKeyword(dirx, "DIR"));
    EXPECT_FALSE(matchKeyword(di, "DIR"));
}

TEST(Printing, DecimalHexAndShowByte) {
    World w;
    Program& p = w.program();
    printDecimal(p.console, 0);
    printText(p.console, " ");
    printDecimal(p.console, 65535);
    printText(p.console, " ");
    printHexWord(p.console, 0x0A1F);
    printText(p.console, " ");
    // TAB, CR and printable characters go out as they are, the others as hex in brackets. 0x8D
    // keeps its high bit and is not taken for a CR.
    for (uint8_t b : {0x7F, 0x09, 0x1B, 0x41, 0x8D, 0x0D}) showByte(p.console, b);
    printCtlKey(p.console, 0x0E, " - x");
    printCtlKey(p.console, 0x00, "");
    printDollarText(p.console, "AB$CD");
    // The view is five bytes long, but printing stops at the NUL inside it.
    printText(p.console, std::string_view("EF\0GH", 5));
    EXPECT_EQ(w.screen(), "0 65535 0A1F (7F)\t(1B)A(8D)\rCTL-N - xCTL-@ABEF");
}

TEST(NewPage, TwelveLineFeedsOrTheClearScreenText) {
    World w;
    newPage(w.program().console);
    EXPECT_EQ(w.screen(), "\r" + std::string(12, '\n'));
    World c;
    // With the switch on, the clear-screen sequence replaces the carriage return and line feeds
    // altogether.
    c.config().set_clearScreenOk(0x01);
    newPage(c.program().console);
    EXPECT_EQ(c.screen(), "\x1A");
}

TEST(ScaleByClock, MultipliesByClockSpeedPlusOneModulo65536) {
    World w;
    // The shipped clock speed of 40 gives 624 * 41 = 25584.
    EXPECT_EQ(scaleByClock(w.program().console, 624), 25584);
    w.config().set_clockSpeed(0);
    // A clock speed of 0 counts as 256, so the factor is 257: 624 * 257 = 160368, which leaves
    // 29296 modulo 65536.
    EXPECT_EQ(scaleByClock(w.program().console, 624), 29296);
    EXPECT_EQ(scaleByClock(w.program().console, 63), 16191);
    w.config().set_clockSpeed(0xFF);
    // 255 + 1 = 256; the factor itself does not wrap to zero.
    EXPECT_EQ(scaleByClock(w.program().console, 1), 256);
}

}  // namespace
}  // namespace vandro::sim
