// The R and S commands and the common end of every transfer.
#pragma once

namespace vandro {

struct Program;

void receiveCommand(Program& p);
void sendCommand(Program& p);
// The end of a transfer from the given step (1: with the X and D checks; 3: after them).
[[noreturn]] void finishTransfer(Program& p, int fromStep);

}  // namespace vandro
