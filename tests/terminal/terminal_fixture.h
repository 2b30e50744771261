// Helpers shared by the terminal-mode scenarios in the simulated world.
#pragma once
#include <string>

#include "sim/sim_world.h"

namespace vandro::sim {

inline constexpr const char* kLeft = "\r\n\x1BY";  // CTL-E: CR LF, clear to end
inline constexpr const char* kPrompt = "\r\nA>>COMMAND: ";

}  // namespace vandro::sim
