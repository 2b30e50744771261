// SPD, TIM, TCC, TBR, TLC, TLF, TXO, their status lines, and the "?" display.
#pragma once

namespace vandro {

struct Program;

void spdCommand(Program& p);
void timCommand(Program& p);
void tccCommand(Program& p);
void tbrCommand(Program& p);
void tlcCommand(Program& p);
void tlfCommand(Program& p);
void txoCommand(Program& p);
[[noreturn]] void settingsDisplay(Program& p);

}  // namespace vandro
