// SPD, TIM, TCC, TBR, TLC, TLF, TXO, their status lines, and the "?" display; BPS,
// the line speed by number, which the classic commands leave unused.
#pragma once

#include "core/loop_entry.h"

namespace vandro {

struct Settings;

[[nodiscard]] Next spdCommand(Settings& settings);
[[nodiscard]] Next timCommand(Settings& settings);
[[nodiscard]] Next tccCommand(Settings& settings);
[[nodiscard]] Next tbrCommand(Settings& settings);
[[nodiscard]] Next tlcCommand(Settings& settings);
[[nodiscard]] Next tlfCommand(Settings& settings);
[[nodiscard]] Next txoCommand(Settings& settings);
// BPS [RATE]: the line runs at any rate --speed takes (SET offers three); asks when
// no rate follows the word.
[[nodiscard]] Next bpsCommand(Settings& settings);
// T1K: S and SB send 1K blocks to a CRC receiver, or 128-byte records as classic.
[[nodiscard]] Next t1kCommand(Settings& settings);
[[nodiscard]] Next settingsDisplay(Settings& settings);

}  // namespace vandro
