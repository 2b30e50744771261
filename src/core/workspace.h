// What the commands and the features they run share, as the classic program's memory
// had it: the program segment prefix with its two FCBs and the DTA, the typed command
// line, and the command loop's state (the option letters of R and S among it).
#pragma once
#include <array>
#include <cstdint>

#include "core/command_state.h"
#include "core/line_buffer.h"
#include "files/fcb.h"

namespace vandro {

inline constexpr int kRecordSize = fcb::recordSize;
inline constexpr int kCommandCapacity = 128;

struct Workspace {
    // Program segment prefix: DefaultFcb at 0x5C, SecondFcb at 0x6C, DTA at 0x80.
    std::array<uint8_t, 256> psp{};
    uint8_t* defaultFcb() { return &psp[0x5C]; }
    uint8_t* secondFcb() { return &psp[0x6C]; }
    uint8_t* defaultDta() { return &psp[0x80]; }

    LineBuffer<kCommandCapacity> commandBuffer;
    CommandState command;
};

}  // namespace vandro
