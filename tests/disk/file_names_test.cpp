// Typed lines into FCB pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "disk/file_names.h"

namespace vandro {
namespace {

struct Pair {
    uint8_t drive1, drive2;
    std::string name1, type1, name2, type2;
};

Pair parse(const std::string& line, int capacity = 128) {
    std::array<uint8_t, 2 + 128 + 1> buffer{};
    buffer[0] = static_cast<uint8_t>(capacity);
    buffer[1] = static_cast<uint8_t>(line.size());
    for (int i = 0; i < capacity; ++i) buffer[2 + i] = i < static_cast<int>(line.size()) ? line[i] : ' ';
    std::array<uint8_t, 36> fcb{};
    fcb.fill(0xEE);
    parseFileNames(buffer.data(), fcb.data());
    EXPECT_EQ(buffer[2 + line.size()], 0x0D);
    EXPECT_EQ(fcb[32], 0xEE);  // the first FCB's current record is not touched
    auto text = [&](int from, int n) { return std::string(reinterpret_cast<char*>(&fcb[from]), n); };
    return {fcb[0], fcb[16], text(1, 8), text(9, 3), text(17, 8), text(25, 3)};
}

TEST(ParseFileNames, Cases) {
    struct Case {
        const char* line;
        Pair expected;
    } cases[] = {
        {"", {0, 0, "        ", "   ", "        ", "   "}},
        {"B:", {2, 0, "        ", "   ", "        ", "   "}},
        {"*.*", {0, 0, "????????", "???", "        ", "   "}},
        {"AB*CD.T*", {0, 0, "AB??????", "T??", "        ", "   "}},
        {"VERYLONGNAME.TEXT", {0, 0, "VERYLONG", "TEX", "        ", "   "}},
        {"R FOO.TXT", {0, 0, "R       ", "   ", "FOO     ", "TXT"}},
        {"S A B", {0, 0, "S       ", "   ", "A       ", "B  "}},
        {"S A  B", {0, 0, "S       ", "   ", "A       ", "   "}},
        {"A.B.C", {0, 0, "A       ", "B  ", "C       ", "   "}},
        {"FOO:B", {0, 0, "FOO:B   ", "   ", "        ", "   "}},
        {"1:X", {0xD1, 0, "X       ", "   ", "        ", "   "}},
        {"SB B:*.COM", {0, 2, "SB      ", "   ", "????????", "COM"}},
    };
    for (const Case& c : cases) {
        const Pair got = parse(c.line);
        EXPECT_EQ(got.drive1, c.expected.drive1) << c.line;
        EXPECT_EQ(got.drive2, c.expected.drive2) << c.line;
        EXPECT_EQ(got.name1, c.expected.name1) << c.line;
        EXPECT_EQ(got.type1, c.expected.type1) << c.line;
        EXPECT_EQ(got.name2, c.expected.name2) << c.line;
        EXPECT_EQ(got.type2, c.expected.type2) << c.line;
    }
}

TEST(ParseFileNames, AFullLineStillGetsItsTerminator) {
    const Pair got = parse(std::string(128, 'X'));
    EXPECT_EQ(got.name1, "XXXXXXXX");
}

// Lines that end in blanks, a point or a drive prefix leave the parser at the CR
// with a look ahead still to make. Each line sits in a buffer of exactly its own
// size (capacity = count), so that any read past the CR is out of bounds; the
// bytes that follow in memory would make a drive and a name if they were read.
TEST(ParseFileNames, NeverReadsPastTheLine) {
    const std::string endings[] = {"R", "R ", "R FOO", "R FOO.", "R FOO ", "A.B", "A.B ", "SB B:", "B:"};
    const std::string beyond = ":ZZZZZZZZ.ZZZ";
    for (const std::string& start : endings) {
        for (int length = static_cast<int>(start.size()); length <= 128; ++length) {
            std::string line = start;
            line.resize(static_cast<size_t>(length), ' ');
            std::vector<uint8_t> memory(2 + line.size() + 1 + beyond.size());
            memory[0] = static_cast<uint8_t>(line.size());
            memory[1] = static_cast<uint8_t>(line.size());
            std::copy(line.begin(), line.end(), memory.begin() + 2);
            std::copy(beyond.begin(), beyond.end(), memory.begin() + 2 + static_cast<long>(line.size()) + 1);
            // The line proper, exactly as large as the parser may touch.
            std::vector<uint8_t> exact(memory.begin(), memory.begin() + 2 + static_cast<long>(line.size()) + 1);
            for (std::vector<uint8_t>* buffer : {&memory, &exact}) {
                std::array<uint8_t, 36> pair{};
                parseFileNames(buffer->data(), pair.data());
                EXPECT_NE(pair[16], static_cast<uint8_t>((0x0D & 0x5F) - 0x40)) << '"' << line << '"';
                for (int i = 1; i < 32; ++i) {
                    if (i == 16) continue;
                    EXPECT_NE(pair[i], 'Z') << '"' << line << "\" at byte " << i;
                }
            }
        }
    }
}

TEST(ClearFcb, BothEntryPoints) {
    std::array<uint8_t, 36> fcb{};
    fcb.fill(0x55);
    clearFcbName(fcb.data());
    EXPECT_EQ(fcb[0], 0x55);
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(fcb[i], ' ');
    for (int i = 12; i < 33; ++i) EXPECT_EQ(fcb[i], 0);
    EXPECT_EQ(fcb[33], 0x55);
    clearFcb(fcb.data());
    EXPECT_EQ(fcb[0], 0);
}

}  // namespace
}  // namespace vandro
