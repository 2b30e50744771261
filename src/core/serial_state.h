// The selected line speed: a pair held for the whole run; and whether the line was
// last found talking without a pause.
#pragma once
#include <cstdint>

namespace vandro {

struct SerialState {
    uint8_t lineSpeedIndex = 5;
    uint16_t lineDivisor = 96;
    // A speed from the platform's command line, in bits per second: the line runs at
    // it instead of at the divisor's until SET chooses one of its own. 0 when none.
    uint32_t lineRate = 0;
    // The last wait for a quiet line gave up on a line that never fell quiet.
    bool lineFloods = false;
};

}  // namespace vandro
