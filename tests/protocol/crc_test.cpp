/*
 * Checks both CRCs against known results for the digits 1 to 9, and the 32-bit one over a message
 * with its check appended.
 */
#include "protocol/crc.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vandro::protocol {
namespace {

TEST(ProtocolCrc, CheckValuesOfTheStandardString) {
    const auto* text = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(crc16(text, 9), 0x31C3);
    EXPECT_EQ(crc32(text, 9), 0xCBF43926u);
}

TEST(ProtocolCrc, Crc32OverDataAndItsCheckLeavesTheResidue) {
    uint8_t framed[13] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const uint32_t check = crc32(framed, 9);
    // Low byte first, the order the residue depends on.
    for (int i = 0; i < 4; ++i) framed[9 + i] = static_cast<uint8_t>(check >> (8 * i));
    EXPECT_EQ(crc32Run(crc32Begin, framed, 13), 0xDEBB20E3u);
}

}  // namespace
}  // namespace vandro::protocol
