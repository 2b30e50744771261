// The CAL command: dialling a library entry, a typed number or a list of library
// keys through the modem, reading its result, offering the redial, and handing a
// connection over to terminal mode.
#pragma once

#include "core/loop_entry.h"

namespace vandro {

struct Modem;

// Ends in terminal mode on a connection or an error result, and at the prompt
// otherwise (through the drain or the plain exit, or at once after a "No"); a
// CTL-X while dialling abandons the dial.
[[nodiscard]] Next dialCommand(Modem& modem);

}  // namespace vandro
