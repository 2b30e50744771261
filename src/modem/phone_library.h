// The 36-entry phone library: look-up by key, the dial display and NUM.
#pragma once
#include <optional>
#include <string_view>

namespace vandro {

struct Program;

// The entry for a key ('A'-'Z', '0'-'9'), or nothing when refused.
std::optional<std::string_view> findLibraryEntry(const Program& p, char key);
void showDialDisplay(Program& p);
void numCommand(Program& p);

}  // namespace vandro
