// SPD, TIM, TCC, TBR, TLC, TLF, TXO, their status lines, and the "?" display; BPS,
// the line speed by number, which the classic commands leave unused.
#pragma once

namespace vandro {

struct Settings;

void spdCommand(Settings& settings);
void timCommand(Settings& settings);
void tccCommand(Settings& settings);
void tbrCommand(Settings& settings);
void tlcCommand(Settings& settings);
void tlfCommand(Settings& settings);
void txoCommand(Settings& settings);
// BPS [RATE]: the line runs at any rate --speed takes (SET offers three); asks when
// no rate follows the word.
void bpsCommand(Settings& settings);
[[noreturn]] void settingsDisplay(Settings& settings);

}  // namespace vandro
