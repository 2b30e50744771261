// Disk command state.
#pragma once
#include <array>
#include <cstdint>

#include "files/fcb.h"

namespace vandro {

struct DiskState {
    std::array<uint8_t, fcb::size> searchFcb{};
    // Record area for searches whose found entry is not needed (ERA).
    std::array<uint8_t, fcb::recordSize> scratchDta{};
};

}  // namespace vandro
