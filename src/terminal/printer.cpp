#include "terminal/printer.h"

#include "core/program.h"
#include "console/console.h"
#include "serial/serial.h"
#include "terminal/capture.h"

namespace vandro {

void printerToggle(Program& p) {
    p.capture.printerOn = static_cast<uint8_t>(~p.capture.printerOn);
    printText(p.console, "\r\n\r\nPrinter buffer is ");
    printText(p.console, p.capture.printerOn ? "ON" : "OFF");
    printText(p.console, "\r\n\r\n");
}

void printerEcho(Program& p, uint8_t c) {
    CaptureState& s = p.capture;
    // Nothing ever empties the buffer, so once full it takes no more characters:
    // they are still shown and captured, only not gathered.
    if (!s.printerOn || s.printerPosition >= kPrinterBufferSize) return;
    p.printerBuffer[s.printerPosition++] = c;
    if (s.printerPosition < kPrinterBufferSize) return;
    // The remote stays paused until an XON comes from elsewhere (a capture flush).
    sendByte(p.serial, XOFF);
    flushTransmitter(p.serial);
    s.printerHoldCount = static_cast<uint8_t>(drainAfterXoff(p, p.printerHoldBuffer.data()));
}

void printerService(Program&) {}

}  // namespace vandro
