// A look for received bytes as the serial driver makes one, for tests that work a
// line directly: the line's own buffer first, and only when it is empty the line's
// service (the device read, the push of output, due timers, a reopen).
#pragma once
#include "platform/line.h"

namespace vandro::test {

inline bool lookForBytes(Line& line) {
    if (line.readable()) return true;
    line.service();
    return line.readable();
}

}  // namespace vandro::test
