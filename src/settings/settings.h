// SPD, TIM, TCC, TBR, TLC, TLF, TXO, their status lines, and the "?" display; BPS,
// the line speed by number, which the classic commands leave unused.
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
// BPS [RATE]: the line runs at any rate --speed takes (SET offers three); asks when
// no rate follows the word.
void bpsCommand(Program& p);
[[noreturn]] void settingsDisplay(Program& p);

}  // namespace vandro
