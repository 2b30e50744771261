// DIR, ERA and LOG: the search state they keep, and the objects they work with.
#pragma once
#include <array>
#include <cstdint>

#include "config/config_block.h"
#include "console/console.h"
#include "core/terminal_state.h"
#include "core/workspace.h"
#include "files/bdos.h"
#include "files/fcb.h"

namespace vandro {

struct DiskState {
    std::array<uint8_t, fcb::size> searchFcb{};
    // Record area for searches whose found entry is not needed (ERA).
    std::array<uint8_t, fcb::recordSize> scratchDta{};
};

struct Disks : DiskState {
    Disks(Console& console, Bdos& bdos, ConfigBlock& cfg, Workspace& work, const CaptureState& capture)
        : console(console), bdos(bdos), cfg(cfg), work(work), capture(capture) {}
    Disks(const Disks&) = delete;
    Disks& operator=(const Disks&) = delete;

    Console& console;
    Bdos& bdos;
    ConfigBlock& cfg;
    Workspace& work;
    // ERA and LOG leave an open capture file alone.
    const CaptureState& capture;
};

}  // namespace vandro
