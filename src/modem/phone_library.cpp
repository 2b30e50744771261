#include "modem/phone_library.h"

#include "command/command_loop.h"
#include "command/program.h"

namespace vandro {

// Placeholders until the phone library lands.
std::optional<std::string_view> findLibraryEntry(const Program&, char) { return std::nullopt; }
void showDialDisplay(Program&) {}
void numCommand(Program& p) { invalidCommand(p); }

}  // namespace vandro
