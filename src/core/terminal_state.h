// What the terminal shares below it: how high line bytes are shown (chosen on the
// program's command line), and the capture and printer echo state, which the
// transfer and the disk commands look at (R, S and ERA refused while a capture file is
// open) and a transfer ends.
#pragma once
#include <array>
#include <cstdint>

#include "files/fcb.h"

namespace vandro {

// How line bytes from 0x80 up are shown: as they are, or as the PC character set.
enum class LineCharset : uint8_t { asIs, cp437 };

struct CaptureState {
    uint16_t captureLength = 0;
    uint8_t captureFileOpen = 0;
    uint8_t captureActive = 0;
    uint8_t captureFlushed = 0;
    std::array<uint8_t, fcb::size> captureFcb{};
    uint8_t printerOn = 0;
    uint16_t printerPosition = 0;
    uint8_t printerHoldCount = 0;
};

// What a transfer does to the capture: its end leaves no capture file open and the
// capture off; a cancel forgets the file alone. (R and S are refused while a capture
// file is open, so these only ever settle what is left of an earlier one.)
inline void endCaptureForTransfer(CaptureState& capture) {
    capture.captureFileOpen = 0;
    capture.captureActive = 0;
}
inline void forgetCaptureFile(CaptureState& capture) { capture.captureFileOpen = 0; }

}  // namespace vandro
