// Printer echo: the printer toggle and the PrinterBuffer that gathers what terminal
// mode shows while the printer is on. No printer output exists: the buffer only fills.
#pragma once
#include <cstdint>

namespace vandro {

struct Terminal;

void printerToggle(Terminal& term);
// Appends c while the printer is on; the last place of the buffer pauses the remote.
void printerEcho(Terminal& term, uint8_t c);

}  // namespace vandro
