// The command prompt's texts as scenario tests look for them.
#pragma once
#include <string>

#include "sim/sim_world.h"

namespace vandro::sim {

inline const std::string kPrompt = "A>>COMMAND: ";
inline const std::string kInvalid = "++ Invalid command ++\r\n\x07";

// Everything after the first prompt: the echo of the typed line, the line end the
// command loop adds, the command's own output and the next prompt.
inline std::string afterFirstPrompt(const World& w) {
    const std::string s = w.screen();
    const size_t at = s.find(kPrompt);
    return at == std::string::npos ? std::string() : s.substr(at + kPrompt.size());
}

}  // namespace vandro::sim
