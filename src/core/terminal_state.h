// Terminal mode, capture, printer echo and ASCII upload state.
#pragma once
#include <array>
#include <cstdint>

#include "files/fcb.h"

namespace vandro {

// How line bytes from 0x80 up are shown: as they are, or as the PC character set.
enum class LineCharset : uint8_t { asIs, cp437 };

struct TerminalState {
    uint8_t echoMode = 0;
    uint8_t localEchoMode = 0;
    uint8_t interceptPending = 0;
    uint8_t prefixPending = 0;
    // Set from the command line only: the classic terminal is 7-bit.
    bool eightBit = false;
    LineCharset charset = LineCharset::asIs;
};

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

struct UploadState {
    std::array<uint8_t, fcb::size> uploadFcb{};
    uint8_t delaysOff = 0;
};

}  // namespace vandro
