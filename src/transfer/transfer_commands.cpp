#include "transfer/transfer_commands.h"

#include "command/command_loop.h"
#include "command/program.h"
#include "console/console.h"
#include "transfer/link.h"

namespace vandro {

// Placeholders until the transfer commands land.
void receiveCommand(Program& p) { invalidCommand(p); }
void sendCommand(Program& p) { invalidCommand(p); }
void finishTransfer(Program& p, int) { resetToPrompt(p); }
void cancelTransfer(Program& p) { resetToPrompt(p); }
void errorAbort(Program& p, std::string_view text) {
    printDollarText(p, text);
    resetToPrompt(p);
}
void errorAbortSilently(Program& p) { resetToPrompt(p); }
void reportErrorCount(Program&) {}
void askQuitOrRetry(Program& p) { cancelTransfer(p); }

}  // namespace vandro
