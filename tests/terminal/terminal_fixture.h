// Helpers shared by the terminal-mode scenarios in the simulated world.
#pragma once
#include <string>

#include "sim/sim_world.h"

namespace vandro::sim {

// The screen after the banner and sign-on text of the start-up.
inline std::string afterBanner(const World& w) {
    const std::string s = w.screen();
    const std::string signOn = "for IBM-PC\r\n";
    const size_t at = s.find(signOn);
    return at == std::string::npos ? s : s.substr(at + signOn.size());
}

// The screen after the first appearance of `marker`.
inline std::string after(const std::string& s, const std::string& marker) {
    const size_t at = s.find(marker);
    return at == std::string::npos ? std::string() : s.substr(at + marker.size());
}

inline size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
}

inline constexpr const char* kLeft = "\r\n\x1BY";  // CTL-E: CR LF, clear to end
inline constexpr const char* kPrompt = "\r\nA>>COMMAND: ";

}  // namespace vandro::sim
