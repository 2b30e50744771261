// The 8-bit terminal (--8bit) and the CP437 screen (--charset cp437) in the simulated
// world, beside the classic 7-bit terminal they leave unchanged.
#include <gtest/gtest.h>

#include "terminal/charset.h"
#include "terminal/terminal_fixture.h"

namespace vandro::sim {
namespace {

// An ANSI colour, UTF-8 e-acute, CP437 light shade and double corner, a control
// byte and a NUL, then a marker.
const std::string kReceived = std::string("\x1B[31m\xC3\xA9\xB0\xC9\x01\x00!", 12);
// e-acute, light shade and the euro sign typed in UTF-8 (CP437 has no euro), then x.
const std::string kTyped =
    "\xC3\xA9\xE2\x96\x91\xE2\x82\xAC"
    "x";

struct CharsetCase {
    const char* name;
    bool eightBit;
    LineCharset charset;
    std::string shown;
    std::string sent;
};

TEST(EightBitTerminal, LineBytesAndTypedKeysByTheTerminalOptions) {
    const CharsetCase cases[] = {
        // Bit 7 cleared from line bytes, ESC and 0x01 hidden; each typed character
        // with bit 7 dropped whole with a bell (stripped, they would be other keys).
        {"classic", false, LineCharset::asIs, "\a\a\a[31mC)0I!", "x"},
        {"8bit", true, LineCharset::asIs, "\x1B[31m\xC3\xA9\xB0\xC9\x01!", kTyped},
        {"cp437", true, LineCharset::cp437,
         "\x1B[31m\xE2\x94\x9C\xE2\x8C\x90\xE2\x96\x91\xE2\x95\x94\x01!",  // U+251C U+2310 U+2591 U+2554
         "\x82\xB0x"},
    };
    for (const CharsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.program().terminal.eightBit = c.eightBit;
        w.program().terminal.charset = c.charset;
        w.keys(kTyped);
        w.remote.send(kReceived, 1s);
        w.run({"T"});
        EXPECT_EQ(afterBanner(w), c.shown);
        EXPECT_EQ(w.remote.received(), c.sent);
    }
}

// A UTF-8 key whose bytes without bit 7 are a local command or the leave key:
// D-caron (C4 8E) was 'D' and CTL-N, a disconnect; a-ogonek (C4 85) left to the
// prompt. A character cut short leaves the key after it a key.
TEST(SevenBitTerminal, AKeyWithBit7IsDroppedWholeNeverAnotherKey) {
    World w;
    w.keys(
        "\xC4\x8E\xC4\x85"
        "a"
        "\xE2\x82"
        "b"
        "\xC3");
    w.keysAt(1s,
             "\x98"
             "c");  // a lone continuation byte: stripped, it was CTL-X
    w.run({"T"});
    EXPECT_EQ(w.remote.received(), "abc");
    EXPECT_EQ(afterBanner(w), "\a\a\a\a\a");
}

TEST(SevenBitTerminal, APromptLineNeverTakesAKeyWithBit7) {
    for (const bool eightBit : {false, true}) {
        World w;
        w.program().terminal.eightBit = eightBit;
        w.writeFile('A', "ONE.TXT", "x");
        w.keys("DI\xC3\xA9R\r");
        w.run();
        EXPECT_NE(w.screen().find("DI\aR\r\n"), std::string::npos) << w.screen();
        EXPECT_NE(w.screen().find("ONE     .TXT"), std::string::npos) << w.screen();
    }
}

TEST(EightBitTerminal, ACaptureKeepsTheLineBytesWhileTheScreenShowsTheirCharacters) {
    World w;
    w.program().terminal.eightBit = true;
    w.program().terminal.charset = LineCharset::cp437;
    w.keys("\x19\xC3\xA9");  // capture on, then e-acute typed in L mode
    w.remote.sendAt(1s, "\xB0\xC9\r\n");
    w.keysAt(2s, "\x05");
    w.keysAfter("COMMAND: ", "WRT\r");
    w.run({"L", "CAP.TXT"});
    EXPECT_NE(w.screen().find(";\xC3\xA9\xE2\x96\x91\xE2\x95\x94\r\n\r;"), std::string::npos) << w.screen();
    EXPECT_EQ(w.remote.received(), "\x82");
    const auto file = w.readFile('A', "CAP.TXT");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->substr(0, 6), "\x82\xB0\xC9\r\n\x1A");
}

TEST(Cp437, EveryUpperByteMapsToOneCharacterAndBack) {
    for (int b = 0x80; b <= 0xFF; ++b) {
        uint8_t utf8[3];
        const size_t length = cp437ToUtf8(static_cast<uint8_t>(b), utf8);
        ASSERT_TRUE(length == 2 || length == 3) << b;
        char32_t codePoint = length == 2 ? utf8[0] & 0x1F : utf8[0] & 0x0F;
        for (size_t i = 1; i < length; ++i) {
            ASSERT_EQ(utf8[i] & 0xC0, 0x80) << b;
            codePoint = (codePoint << 6) | (utf8[i] & 0x3F);
        }
        EXPECT_GE(codePoint, 0xA0u) << b;
        EXPECT_EQ(cp437FromCodePoint(codePoint), b) << b;
    }
    EXPECT_EQ(lineCharsetNamed("CP437"), LineCharset::cp437);
    EXPECT_EQ(lineCharsetNamed("cp850"), std::nullopt);
}

}  // namespace
}  // namespace vandro::sim
