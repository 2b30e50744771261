// State of the command loop: the option letters, the primary letter, the wait counts
// computed at start-up.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vandro {

inline constexpr std::array<uint8_t, 12> kOptionTemplate = {'A', 'B', 'D', 'L', 'O', 'Q', 'R', 'S', 'V', 'X', '0', '1'};

struct CommandState {
    uint8_t primaryLetter = ' ';
    std::array<uint8_t, 12> optionTable = kOptionTemplate;
    uint16_t longWaitCount = 0;
    uint16_t shortWaitCount = 0;
    // The two characters by which the help names the function-key intercept.
    std::array<uint8_t, 2> functionKeyChars = {' ', '^'};
    // The character that shows the function-key table at the prompt.
    uint8_t functionKeyTrigger = '^';
    // Words of the program's own command line after the command word (batch patterns).
    std::vector<std::string> startupWords;
    // True while the first command, given on the program's command line, runs.
    bool startupCommand = false;
};

}  // namespace vandro
