#include "terminal/printer.h"

#include <array>

#include "terminal/terminal.h"
#include "console/console.h"
#include "serial/serial.h"
#include "terminal/capture.h"

namespace vandro {

void printerToggle(Terminal& term) {
    term.capture.printerOn = static_cast<uint8_t>(~term.capture.printerOn);
    printText(term.console, "\r\n\r\nPrinter buffer is ");
    printText(term.console, term.capture.printerOn ? "ON" : "OFF");
    printText(term.console, "\r\n\r\n");
}

void printerEcho(Terminal& term, uint8_t c) {
    CaptureState& s = term.capture;
    // Nothing ever empties the buffer, so once full it takes no more characters:
    // they are still shown and captured, only not gathered.
    if (!s.printerOn || s.printerPosition >= kPrinterBufferSize) return;
    term.printerBuffer[s.printerPosition++] = c;
    if (s.printerPosition < kPrinterBufferSize) return;
    // The remote stays paused until an XON comes from elsewhere (a capture flush).
    sendByte(term.serial, XOFF);
    flushTransmitter(term.serial);
    // What was already on its way is taken off the line and dropped: the printer
    // buffer has no room for it.
    std::array<uint8_t, kRecordSize> dropped{};
    s.printerHoldCount = static_cast<uint8_t>(drainAfterXoff(term, dropped.data()));
}

}  // namespace vandro
