// Terminal mode: T, E and L, the terminal loop with its local commands, and the
// ways other modes hand over to it.
#pragma once
#include <cstdint>

namespace vandro {

struct Program;

void enterTerminal(Program& p);
// Never returns; a received character handed over by the dialer is handled first.
[[noreturn]] void terminalLoop(Program& p, int firstReceived);
[[noreturn]] void resumeTerminal(Program& p);
void handleReceived(Program& p, uint8_t c);
// Sends a NUL-terminated text, pacing on the remote's echo.
void sendPacedText(Program& p, const uint8_t* text);

}  // namespace vandro
