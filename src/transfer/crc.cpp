#include "transfer/crc.h"

#include <array>

#include "core/program.h"

namespace vandro {

void buildCrcTable(Program& p) {
    for (int i = 0; i < 256; ++i) {
        uint16_t value = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x8000) ? static_cast<uint16_t>((value << 1) ^ 0x1021) : static_cast<uint16_t>(value << 1);
        p.crcTable[i] = static_cast<uint8_t>(value >> 8);
        p.crcTable[256 + i] = static_cast<uint8_t>(value & 0xFF);
    }
}

void updateCrc(Program& p, uint8_t byte) {
    const uint16_t crc = p.transfer.recordCrc;
    const uint8_t index = byte ^ static_cast<uint8_t>(crc >> 8);
    const uint8_t high = p.crcTable[index] ^ static_cast<uint8_t>(crc & 0xFF);
    const uint8_t low = p.crcTable[256 + index];
    p.transfer.recordCrc = static_cast<uint16_t>(high << 8 | low);
}

namespace {

// The same CRC with one 16-bit entry per byte value: one look-up a byte for a run.
constexpr std::array<uint16_t, 256> kCrcOfByte = [] {
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        auto value = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x8000) ? static_cast<uint16_t>((value << 1) ^ 0x1021) : static_cast<uint16_t>(value << 1);
        table[static_cast<size_t>(i)] = value;
    }
    return table;
}();

}  // namespace

void foldBlockIntoChecks(Program& p, const uint8_t* bytes, size_t count) {
    uint16_t crc = p.transfer.recordCrc;
    uint8_t sum = p.transfer.recordChecksum;
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc << 8) ^ kCrcOfByte[static_cast<uint8_t>(crc >> 8) ^ bytes[i]];
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    p.transfer.recordCrc = crc;
    p.transfer.recordChecksum = sum;
}

bool crcIsZero(const Program& p) { return p.transfer.recordCrc == 0; }

}  // namespace vandro
