// CRC-16/XMODEM by the two-plane table, and the checksum, as the link primitives
// keep them.
#include <gtest/gtest.h>

#include "transfer/transfer_fixture.h"

namespace vandro::sim {
namespace {

// The first 256 table entries hold the high bytes and the next 256 the low bytes, so for i = 1 the
// entries 0x10 and 0x21 join to 0x1021.
uint16_t tableValue(const Program& p, int i) {
    return static_cast<uint16_t>(p.transfer.crcTable[i] << 8 | p.transfer.crcTable[256 + i]);
}

// Clears recordCrc first, because updateCrc carries on from the value already there. The result
// also stays in p.transfer, where crcIsZero can look at it after the call.
uint16_t crcOf(Program& p, const std::string& data) {
    p.transfer.recordCrc = 0;
    for (unsigned char c : data) updateCrc(p.transfer, c);
    return p.transfer.recordCrc;
}

TEST(CrcTable, HoldsTheDocumentedValuesInTwoPlanes) {
    World w;
    Program& p = prepared(w);
    const std::pair<int, uint16_t> examples[] = {{0x00, 0x0000}, {0x01, 0x1021}, {0x02, 0x2042},
                                                 {0x10, 0x1231}, {0x80, 0x9188}, {0xFF, 0x1EF0}};
    for (const auto& [i, value] : examples) EXPECT_EQ(tableValue(p, i), value) << i;
}

TEST(CrcUpdate, GivesThePublishedValuesAndAgreesWithTheBitwiseCrc) {
    World w;
    Program& p = prepared(w);
    EXPECT_EQ(crcOf(p, "123456789"), 0x31C3);
    EXPECT_EQ(crcOf(p, "abc"), 0x9DD6);
    // With a zero start, zero bytes leave the CRC at zero, so a run of NULs gives 0 at whatever
    // length.
    EXPECT_EQ(crcOf(p, std::string(128, '\0')), 0x0000);
    EXPECT_EQ(crcOf(p, std::string(128, '\x1A')), 0xF8B0);
    EXPECT_EQ(crcOf(p, std::string(128, '\xFF')), 0xEDA9);
    for (unsigned seed = 1; seed < 20; ++seed) {
        const std::string data = deterministicData(128, seed);
        EXPECT_EQ(crcOf(p, data), crc16(data)) << seed;
    }
}

TEST(CrcUpdate, TheCrcBytesHighFirstLeaveZeroAndLowFirstDoNot) {
    World w;
    Program& p = prepared(w);
    for (unsigned seed = 1; seed < 20; ++seed) {
        const std::string data = deterministicData(128, seed);
        const uint16_t crc = crc16(data);
        const char high = static_cast<char>(crc >> 8), low = static_cast<char>(crc & 0xFF);
        crcOf(p, data + high + low);
        EXPECT_TRUE(crcIsZero(p.transfer));
        crcOf(p, data + low + high);
        // Low byte first leaves zero only when both bytes are equal, as the order then makes no
        // difference.
        EXPECT_EQ(crcIsZero(p.transfer), high == low) << seed;
    }
}

TEST(Checksum, IsTheSumModulo256OfWhatTheLinkCarried) {
    World w;
    Program& p = prepared(w);
    // Receiving and sending both add to this one field, so it is cleared before each half of the
    // test.
    p.transfer.recordChecksum = 0;
    w.remote.send(std::string(128, '\xFF'));
    for (int i = 0; i < 128; ++i) receiveLinkByte(p.transfer, 1);
    // 128 * 255 is 32640, or 7F80H, and only the low byte 80H is kept.
    EXPECT_EQ(p.transfer.recordChecksum, 0x80);
    p.transfer.recordChecksum = 0;
    for (int i = 0; i < 128; ++i) sendLinkByte(p.transfer, 0x1A);
    // 128 * 26 is 3328, exactly 13 * 256, so the sum comes back to zero.
    EXPECT_EQ(p.transfer.recordChecksum, 0x00);
}

}  // namespace
}  // namespace vandro::sim
