// Printer echo: the printer toggle and the PrinterBuffer that gathers what terminal
// mode shows while the printer is on. No printer output exists: the buffer only fills.
#pragma once
#include <cstdint>

namespace vandro {

struct Program;

void printerToggle(Program& p);
// Appends c while the printer is on; the last place of the buffer pauses the remote.
void printerEcho(Program& p, uint8_t c);
// The terminal loop's printer step: nothing is printed.
void printerService(Program& p);

}  // namespace vandro
