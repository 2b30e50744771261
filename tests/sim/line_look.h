// A look for received bytes as the serial driver makes one, for tests that work a
// line directly: the line's own buffer first, and only when it is empty the line's
// service (the device read, the push of output, due timers, a reopen).
#pragma once
#include <cstdint>

#include "platform/line.h"

namespace vandro::test {

inline bool lookForBytes(Line& line) {
    if (line.readable()) return true;
    line.service();
    return line.readable();
}

// One received byte (0 when none is waiting) and one byte queued to send.
inline uint8_t readByte(Line& line) {
    uint8_t byte = 0;
    static_cast<void>(line.read(&byte, 1));
    return byte;
}
inline void writeByte(Line& line, uint8_t byte) { line.write(&byte, 1); }

}  // namespace vandro::test
