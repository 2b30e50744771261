// CRC-16 (polynomial 0x1021, initial 0, no reflection) by the two-plane table,
// and the 8-bit checksum; both running values live in the transfer state.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vandro {

struct Transfer;

void buildCrcTable(Transfer& t);
void updateCrc(Transfer& t, uint8_t byte);
// The CRC and the checksum over a run of bytes, as updateCrc and the sum byte by byte.
void foldBlockIntoChecks(Transfer& t, const uint8_t* bytes, size_t count);
inline void resetRecordChecks(uint16_t& crc, uint8_t& checksum) {
    crc = 0;
    checksum = 0;
}
bool crcIsZero(const Transfer& t);

}  // namespace vandro
