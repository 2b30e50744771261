// CRC-16 (polynomial 0x1021, initial 0, no reflection) by the two-plane table,
// and the 8-bit checksum; both running values live in the transfer state.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vandro {

struct Program;

void buildCrcTable(Program& p);
void updateCrc(Program& p, uint8_t byte);
// The CRC and the checksum over a run of bytes, as updateCrc and the sum byte by byte.
void foldBlockIntoChecks(Program& p, const uint8_t* bytes, size_t count);
inline void resetRecordChecks(uint16_t& crc, uint8_t& checksum) {
    crc = 0;
    checksum = 0;
}
bool crcIsZero(const Program& p);

}  // namespace vandro
