#include "command/help.h"

#include "command/command_loop.h"

namespace vandro {

// Placeholder until the help pages land.
void helpPages(Program& p) { invalidCommand(p); }
void showFunctionKeys(Program& p) { invalidCommand(p); }
void pagePause(Program&) {}

}  // namespace vandro
