#include "modem/dialer.h"

#include "command/command_loop.h"

namespace vandro {

// Placeholder until the dialer lands.
void dialCommand(Program& p) { invalidCommand(p); }

}  // namespace vandro
