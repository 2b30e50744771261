// The R and S commands, what happens between two files of a batch, and the common
// end of every transfer (also taken by a failed capture or ASCII upload).
#pragma once

namespace vandro {

struct Program;

void receiveCommand(Program& p);
void sendCommand(Program& p);
// After each file whose EOT went through, and when a batch has no file left.
// Returns only between two files of a batch (with the per-file state reset);
// otherwise prints "[Transfer completed]" and ends the transfer.
void finishFile(Program& p);
// The end of a transfer from the given step (1: with the X and D checks; 3: after
// them). Continues at the prompt or in terminal mode; never returns.
[[noreturn]] void finishTransfer(Program& p, int fromStep);
// The default FCB's name as NAME.TYP.
void printFileName(Program& p);

}  // namespace vandro
