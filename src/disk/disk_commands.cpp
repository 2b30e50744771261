#include "disk/disk_commands.h"

#include "command/command_loop.h"

namespace vandro {

// Placeholders until the disk commands land.
void dirCommand(Program& p) { invalidCommand(p); }
void eraCommand(Program& p) { invalidCommand(p); }
void logCommand(Program& p) { invalidCommand(p); }

}  // namespace vandro
