// The option letters of R and S. The OptionTable starts as a copy of the template; a
// letter's byte becomes 0 while the option is given. Asked for several times per byte
// in a transfer, so the look-ups stay inline.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/workspace.h"

namespace vandro {

// Each letter's place in the table, or -1: one load instead of a search, and none at
// all where the letter is a constant.
inline constexpr std::array<int8_t, 256> kOptionIndexOf = [] {
    std::array<int8_t, 256> index{};
    index.fill(-1);
    for (size_t i = 0; i < kOptionTemplate.size(); ++i) index[kOptionTemplate[i]] = static_cast<int8_t>(i);
    return index;
}();

inline constexpr int optionIndex(uint8_t letter) { return kOptionIndexOf[letter]; }

inline bool optionGiven(const Workspace& w, uint8_t letter) {
    const int i = optionIndex(letter);
    return i >= 0 && w.command.optionTable[static_cast<size_t>(i)] == 0;
}

inline void giveOption(Workspace& w, uint8_t letter) {
    const int i = optionIndex(letter);
    if (i >= 0) w.command.optionTable[static_cast<size_t>(i)] = 0;
}

inline void takeBackOption(Workspace& w, uint8_t letter) {
    const int i = optionIndex(letter);
    if (i >= 0) w.command.optionTable[static_cast<size_t>(i)] = letter;
}

}  // namespace vandro
