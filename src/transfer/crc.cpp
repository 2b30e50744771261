#include "transfer/crc.h"

#include "transfer/transfer.h"

namespace vandro {

namespace {

constexpr int kLowPlane = 256;

// One byte into a CRC kept as its two bytes: T(index) from the two planes, its high
// byte joined to the old low byte. Kept in two bytes, a run's CRC costs two
// independent look-ups a byte and no shifting of a 16-bit value.
inline void stepCrc(const uint8_t* table, uint8_t& high, uint8_t& low, uint8_t byte) {
    const uint8_t index = byte ^ high;
    high = table[index] ^ low;
    low = table[kLowPlane + index];
}

}  // namespace

void buildCrcTable(Transfer& t) {
    for (int i = 0; i < 256; ++i) {
        uint16_t value = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x8000) ? static_cast<uint16_t>((value << 1) ^ 0x1021) : static_cast<uint16_t>(value << 1);
        t.crcTable[i] = static_cast<uint8_t>(value >> 8);
        t.crcTable[kLowPlane + i] = static_cast<uint8_t>(value & 0xFF);
    }
}

void updateCrc(Transfer& t, uint8_t byte) {
    auto high = static_cast<uint8_t>(t.recordCrc >> 8);
    auto low = static_cast<uint8_t>(t.recordCrc & 0xFF);
    stepCrc(t.crcTable.data(), high, low, byte);
    t.recordCrc = static_cast<uint16_t>(high << 8 | low);
}

void foldBlockIntoChecks(Transfer& t, const uint8_t* bytes, size_t count) {
    const uint8_t* table = t.crcTable.data();
    auto high = static_cast<uint8_t>(t.recordCrc >> 8);
    auto low = static_cast<uint8_t>(t.recordCrc & 0xFF);
    uint8_t sum = t.recordChecksum;
    for (size_t i = 0; i < count; ++i) {
        stepCrc(table, high, low, bytes[i]);
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    t.recordCrc = static_cast<uint16_t>(high << 8 | low);
    t.recordChecksum = sum;
}

bool crcIsZero(const Transfer& t) { return t.recordCrc == 0; }

}  // namespace vandro
