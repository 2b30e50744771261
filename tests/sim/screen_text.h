// Looking at what a scenario left on the screen.
#pragma once
#include <cstddef>
#include <string>

namespace vandro::sim {

// The screen after the banner and sign-on text of the start-up.
inline std::string afterBanner(const std::string& screen) {
    const std::string signOn = "for IBM-PC\r\n";
    const size_t at = screen.find(signOn);
    return at == std::string::npos ? screen : screen.substr(at + signOn.size());
}

// The text after the first appearance of `marker` (empty without one).
inline std::string after(const std::string& s, const std::string& marker) {
    const size_t at = s.find(marker);
    return at == std::string::npos ? std::string() : s.substr(at + marker.size());
}

inline bool contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

inline size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace vandro::sim
