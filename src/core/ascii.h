// The control bytes that cross the line and the console, named once for every layer.
#pragma once
#include <cstdint>

namespace vandro {

// XMODEM framing.
inline constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, SUB = 0x1A;
// The receiver's request for CRC-16 blocks instead of the checksum.
inline constexpr uint8_t CRC_REQUEST = 'C';
// Flow control.
inline constexpr uint8_t XON = 0x11, XOFF = 0x13;
// Text and editing.
inline constexpr uint8_t BEL = 0x07, BS = 0x08, LF = 0x0A, CR = 0x0D, ESC = 0x1B, DEL = 0x7F;
inline constexpr uint8_t CTL_C = 0x03, CTL_E = 0x05, CTL_R = 0x12, CTL_U = 0x15, CTL_X = 0x18;

}  // namespace vandro
