#include "settings/status_lines.h"

#include "core/program.h"
#include "console/console.h"
#include "serial/serial.h"
#include "transfer/send_time.h"

namespace vandro {

namespace {

void printNotWhenOff(Program& p, uint8_t flag) {
    if (flag == 0) printText(p.console, "NOT ");
}

}  // namespace

void showDelays(Program& p) {
    printText(p.console, "\r\nChar. delay (terminal file mode) is:  ");
    printDecimal(p.console, p.cfg.charDelay());
    printText(p.console, "0 ms. per character\r\nLine  delay (terminal file mode) is: ");
    printDecimal(p.console, p.cfg.lineDelay());
    printText(p.console, "00 ms. per character\r\n");
}

void showSpeedLine(Program& p) {
    const bool lineSpeed = p.cfg.modemSpeedKnown();
    printText(p.console, lineSpeed ? "Modem speed is " : "Rate for the S mode time-to-send message is set to ");
    // A speed from the command line is shown as the device runs it, not as the
    // table's nearest.
    if (lineSpeed && p.serial.lineRate != 0) {
        const unsigned reported = lineBitsPerSecond(p.serial);
        printUnsigned(p.console, reported != 0 ? reported : p.serial.lineRate);
        printText(p.console, " bps \r\n");
        return;
    }
    printSpeedName(p.transfer);
}

void showCrcMode(Program& p) { printText(p.console, p.cfg.crcMode() ? "Mode: CRC\r\n" : "Mode: CHECKSUM\r\n"); }

void showBackspaceMode(Program& p) {
    printText(p.console, p.cfg.backspaceToRubout() ? "Backspace is rub\r\n" : "Backspace is backspace\r\n");
}

void showLocalMode(Program& p) {
    printText(p.console, "Use ");
    printCtlKey(p.console, p.cfg.localPrefixKey(),
                p.cfg.localNeedsPrefix() ? " before local command\r\n" : " to send local command to remote\r\n");
}

void showLfMode(Program& p) {
    printText(p.console, "LF ");
    printNotWhenOff(p, p.cfg.lfAfterCr());
    printText(p.console, "sent after CR in \"L\" or \"T\" for a disk file\r\n");
}

void showXoffMode(Program& p) {
    printText(p.console, "XOFF testing ");
    printNotWhenOff(p, p.cfg.xoffTesting());
    printText(p.console, "used in terminal mode file output\r\n");
}

void showXonMode(Program& p) {
    printText(p.console, "XON ");
    printNotWhenOff(p, p.cfg.xonWait());
    printText(p.console, "automatically tested after CR in terminal mode file output\r\n");
}

}  // namespace vandro
