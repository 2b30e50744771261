// The selected line speed: a pair held for the whole run.
#pragma once
#include <cstdint>

namespace vandro {

struct SerialState {
    uint8_t lineSpeedIndex = 5;
    uint16_t lineDivisor = 96;
};

}  // namespace vandro
