// The check values of the streaming protocols: CRC-16 as XMODEM, YMODEM and ZMODEM's
// 16-bit frames use it (polynomial 0x1021, initial 0, no reflection) and CRC-32 as
// ZMODEM's 32-bit frames use it (reflected 0xEDB88320, initial and final inversion).
#pragma once
#include <cstddef>
#include <cstdint>

namespace vandro::protocol {

uint16_t crc16Update(uint16_t crc, uint8_t byte);
uint16_t crc16(const uint8_t* bytes, size_t count, uint16_t crc = 0);

// The running value between crc32Begin and crc32End is the register, not inverted.
inline constexpr uint32_t crc32Begin = 0xFFFFFFFFu;
uint32_t crc32Update(uint32_t reg, uint8_t byte);
uint32_t crc32Run(uint32_t reg, const uint8_t* bytes, size_t count);
inline uint32_t crc32End(uint32_t reg) { return ~reg; }
inline uint32_t crc32(const uint8_t* bytes, size_t count) { return crc32End(crc32Run(crc32Begin, bytes, count)); }

}  // namespace vandro::protocol
