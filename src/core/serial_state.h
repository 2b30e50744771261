// The selected line speed: a pair held for the whole run.
#pragma once
#include <cstdint>

namespace vandro {

struct SerialState {
    uint8_t lineSpeedIndex = 5;
    uint16_t lineDivisor = 96;
    // A speed from the platform's command line, in bits per second: the line runs at
    // it instead of at the divisor's until SET chooses one of its own. 0 when none.
    uint32_t lineRate = 0;
};

}  // namespace vandro
