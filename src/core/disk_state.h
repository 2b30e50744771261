// Disk command state.
#pragma once
#include <array>
#include <cstdint>

namespace vandro {

struct DiskState {
    std::array<uint8_t, 36> searchFcb{};
    // Record area for searches whose found entry is not needed (ERA).
    std::array<uint8_t, 128> scratchDta{};
};

}  // namespace vandro
