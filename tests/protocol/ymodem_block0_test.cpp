/*
 * Writes YMODEM header blocks and compares them byte for byte, then parses hand-built blocks and
 * compares the name, size and time. The two directions meet in the long-name test, where a written
 * block is read back. Sizes are decimal and times octal on both sides.
 */
#include "protocol/ymodem_block0.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/crc.h"

namespace vandro::protocol::test {
namespace {

using Block = std::array<uint8_t, kLongBlockSize>;
using namespace std::string_literals;

std::string text(const Block& block, size_t size) { return {reinterpret_cast<const char*>(block.data()), size}; }

TEST(YmodemBlock0, IsWrittenAsTheCommonSenderWritesIt) {
    // hello.txt, 12 bytes, the first of 2 files with 3012 bytes in all.
    Block block{};
    // The time goes out in octal: 1577934245 becomes 13603256645.
    const Block0Fields fields{{"hello.txt", 12, 1577934245}, kRegularFileMode, 2, 3012};
    ASSERT_EQ(writeBlock0(fields, block), kShortBlockSize);
    // The length is given because the text holds NULs: 9 + 1 bytes for the name, 30 + 1 for the
    // fields. The literal is split after the first NUL, as \012 in one piece would be a single
    // octal escape.
    std::string expected(
        "hello.txt\0"
        "12 13603256645 100644 0 2 3012\0",
        41);
    expected.resize(127, '\0');
    expected.push_back('\x01');  // the record count
    EXPECT_EQ(text(block, kShortBlockSize), expected);
    EXPECT_EQ(crc16(block.data(), kShortBlockSize), 0x5197);
}

TEST(YmodemBlock0, WritesWhatTheFileHasAndGrowsToALongBlockWhenTheNameNeedsIt) {
    Block block{};
    ASSERT_EQ(writeBlock0({{"A.TXT", 0, std::nullopt}, kRegularFileMode, std::nullopt, std::nullopt}, block),
              kShortBlockSize);
    // With a size but no time, the time is written as 0; the missing counts are left out. 6 + 13
    // bytes make 19.
    EXPECT_EQ(text(block, 19),
              "A.TXT\0"
              "0 0 100644 0\0"s);
    ASSERT_EQ(writeBlock0({{"B.TXT", std::nullopt, std::nullopt}, kRegularFileMode, std::nullopt, std::nullopt}, block),
              kShortBlockSize);
    // Without a size no field is written at all, so 5 + 123 bytes fill the block, its last byte
    // zero too.
    EXPECT_EQ(text(block, kShortBlockSize), std::string("B.TXT") + std::string(123, '\0'));

    const std::string longName(200, 'n');
    ASSERT_EQ(writeBlock0({{longName, 5, 8}, kRegularFileMode, std::nullopt, std::nullopt}, block), kLongBlockSize);
    const auto back = readBlock0(block.data(), kLongBlockSize);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, longName);
    EXPECT_EQ(back->size, 5u);
    EXPECT_EQ(back->modified, 8);
}

TEST(YmodemBlock0, RefusesToWriteANameThatWouldReadAsAnother) {
    Block block{};
    // The empty name would end the batch, A NUL B would read back as A, and 1100 bytes do not fit
    // even a long block.
    for (const std::string& name : {std::string(), "A\0B"s, std::string(1100, 'x')})
        EXPECT_EQ(writeBlock0({{name, 1, 1}, kRegularFileMode, std::nullopt, std::nullopt}, block), 0u) << name.size();
}

TEST(YmodemBlock0, ReadsOddHeadersAsTolerantlyAsTheCommonReceiver) {
    struct Case {
        std::string name;
        std::string fields;  // what follows the name's NUL
        std::optional<uint64_t> size;
        std::optional<int64_t> modified;
    };
    // Octal 17 is 15. A number ends at its first foreign character: 20abc gives 20, but the time
    // is then not found. A size that cannot be read, or does not fit 64 bits, leaves the time
    // unset as well; a time too large leaves the size standing.
    const Case cases[] = {
        {"F", "", std::nullopt, std::nullopt},
        {"F", "20", 20, std::nullopt},
        {"F", "20 17", 20, 15},
        {"F", "20 0 100644", 20, std::nullopt},  // time 0: unknown
        {"F", "20 17 100644 0 1 20 extra fields 99\0junk"s, 20, 15},
        {"F", "  20   17", 20, 15},
        {"F", "20abc 17", 20, std::nullopt},
        {"F", "x20 17", std::nullopt, std::nullopt},
        {"F", "-20 17", std::nullopt, std::nullopt},
        {"F", "20 19", 20, 1},  // 9 is no octal digit
        {"F", "99999999999999999999 17", std::nullopt, std::nullopt},
        {"F", "20 1777777777777777777777", 20, std::nullopt},
        {"dir/sub\\x\x01\xff", "3", 3, std::nullopt},
    };
    for (const auto& c : cases) {
        Block block{};
        const std::string data = c.name + '\0' + c.fields;
        // The rest of the block is zero, so the fields end in a NUL here.
        std::copy(data.begin(), data.end(), block.begin());
        const auto file = readBlock0(block.data(), kShortBlockSize);
        ASSERT_TRUE(file) << c.fields;
        EXPECT_EQ(file->name, c.name) << c.fields;
        EXPECT_EQ(file->size, c.size) << c.fields;
        EXPECT_EQ(file->modified, c.modified) << c.fields;
    }
}

TEST(YmodemBlock0, TheEmptyNameEndsTheBatchWhateverFollowsIt) {
    Block block{};
    block[126] = 0xdc;
    block[127] = 0xc3;
    const auto file = readBlock0(block.data(), kShortBlockSize);
    // The end of the batch is a header with an empty name, not a refusal, which would be nullopt.
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->name.empty());
}

TEST(YmodemBlock0, ANameThatRunsToTheEndOfTheBlockIsRefusedAndNothingPastItIsRead) {
    // The fields' string too may run to the end: it is read up to there and no further.
    std::vector<uint8_t> unended(kShortBlockSize, 'a');
    EXPECT_FALSE(readBlock0(unended.data(), unended.size()));
    EXPECT_FALSE(readBlock0(nullptr, 0));
    std::vector<uint8_t> digits(kShortBlockSize, '7');
    digits[0] = 'F';
    digits[1] = 0;
    const auto file = readBlock0(digits.data(), digits.size());
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->size);  // 126 digits do not fit
}

}  // namespace
}  // namespace vandro::protocol::test
