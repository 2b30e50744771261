// Terminal mode: T, E and L, the terminal loop with its local commands, and the
// ways other modes hand over to it. Every way in ends in `throw EnterTerminal{}`,
// which the top-level loop turns into terminalLoop, so modes never nest.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace vandro {

struct Program;

// The T, E and L commands, once the dispatch has set the mode flags.
[[noreturn]] void enterTerminal(Program& p);
// Never returns; a received character handed over by the dialer is handled first.
// Announced, it starts with "(in Terminal-mode now)" and the receiver emptied.
[[noreturn]] void terminalLoop(Program& p, int firstReceived, bool announce);
// Shows, captures, prints and (in E mode) echoes one received character.
void handleReceived(Program& p, uint8_t c);
// Sends a text up to its NUL (or its end), pacing on the remote's echo.
void sendPacedText(Program& p, std::string_view text);

// A typed key when one is waiting, without waiting for one. A zero typed is dropped
// as readKey drops it, but the caller's loop goes on serving the line meanwhile.
std::optional<uint8_t> typedKey(Program& p);
// Sleeps until a key or a line byte arrives; at the end of a console that is no
// terminal the program runs its exit sequence instead of waiting for ever.
void waitForKeyOrLine(Program& p);

}  // namespace vandro
