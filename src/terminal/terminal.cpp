#include "terminal/terminal.h"

#include "command/command_loop.h"
#include "command/loop_entry.h"

namespace vandro {

// Placeholders until terminal mode lands.
void enterTerminal(Program& p) { invalidCommand(p); }
void terminalLoop(Program& p, int) { invalidCommand(p); }
void resumeTerminal(Program& p) { invalidCommand(p); }
void handleReceived(Program&, uint8_t) {}
void sendPacedText(Program&, const uint8_t*) {}

}  // namespace vandro
