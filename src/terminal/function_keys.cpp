#include "terminal/function_keys.h"

#include "command/program.h"

namespace vandro {

void prepareFunctionKeys(Program& p) {
    const uint8_t k = p.cfg.functionKeyIntercept() & 0x7F;
    p.command.functionKeyTrigger = k;
    if (k < 0x20)
        p.command.functionKeyChars = {'^', static_cast<uint8_t>(k + 0x40)};
    else
        p.command.functionKeyChars = {' ', k};
}

// Placeholder until function keys land.
void sendFunctionKey(Program&, uint8_t) {}

}  // namespace vandro
