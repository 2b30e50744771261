/*
 * Computes both CRCs a byte at a time from tables built at compile time, each entry holding the
 * effect of eight single-bit steps.
 */
#include "protocol/crc.h"

#include <array>

namespace vandro::protocol {

namespace {

constexpr std::array<uint16_t, 256> makeCrc16Table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // The byte starts at the top because bits leave on the left. For i = 1, seven shifts give
        // 0x8000 and the eighth drops that bit, leaving 0x1021.
        auto value = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x8000) ? static_cast<uint16_t>((value << 1) ^ 0x1021) : static_cast<uint16_t>(value << 1);
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> makeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        // Bits leave on the right here: 0x80 reaches 1 after seven shifts, and the eighth gives
        // 0xEDB88320.
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr auto kCrc16Table = makeCrc16Table();
constexpr auto kCrc32Table = makeCrc32Table();

}  // namespace

uint16_t crc16Update(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ byte) & 0xFF]);
}

// Passing an earlier result as crc continues it, so data may come in pieces.
uint16_t crc16(const uint8_t* bytes, size_t count, uint16_t crc) {
    for (size_t i = 0; i < count; ++i) crc = crc16Update(crc, bytes[i]);
    return crc;
}

uint32_t crc32Update(uint32_t reg, uint8_t byte) { return kCrc32Table[(reg ^ byte) & 0xFF] ^ (reg >> 8); }

uint32_t crc32Run(uint32_t reg, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) reg = crc32Update(reg, bytes[i]);
    return reg;
}

}  // namespace vandro::protocol
