// The option letters of R and S. The OptionTable starts as a copy of the template; a
// letter's byte becomes 0 while the option is given. Asked for several times per byte
// in a transfer, so the look-ups stay inline.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/program.h"

namespace vandro {

inline constexpr int optionIndex(uint8_t letter) {
    for (size_t i = 0; i < kOptionTemplate.size(); ++i)
        if (kOptionTemplate[i] == letter) return static_cast<int>(i);
    return -1;
}

inline bool optionGiven(const Program& p, uint8_t letter) {
    const int i = optionIndex(letter);
    return i >= 0 && p.command.optionTable[static_cast<size_t>(i)] == 0;
}

inline void giveOption(Program& p, uint8_t letter) {
    const int i = optionIndex(letter);
    if (i >= 0) p.command.optionTable[static_cast<size_t>(i)] = 0;
}

inline void takeBackOption(Program& p, uint8_t letter) {
    const int i = optionIndex(letter);
    if (i >= 0) p.command.optionTable[static_cast<size_t>(i)] = letter;
}

}  // namespace vandro
