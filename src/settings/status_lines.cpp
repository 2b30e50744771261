#include "settings/status_lines.h"

#include "core/program.h"
#include "console/console.h"
#include "serial/serial.h"
#include "transfer/send_time.h"

namespace vandro {

namespace {

void printNotWhenOff(Program& p, uint8_t flag) {
    if (flag == 0) printText(p, "NOT ");
}

}  // namespace

void showDelays(Program& p) {
    printText(p, "\r\nChar. delay (terminal file mode) is:  ");
    printDecimal(p, p.cfg.charDelay());
    printText(p, "0 ms. per character\r\nLine  delay (terminal file mode) is: ");
    printDecimal(p, p.cfg.lineDelay());
    printText(p, "00 ms. per character\r\n");
}

void showSpeedLine(Program& p) {
    const bool lineSpeed = p.cfg.modemSpeedKnown();
    printText(p, lineSpeed ? "Modem speed is " : "Rate for the S mode time-to-send message is set to ");
    // A speed from the command line is shown as the device runs it, not as the
    // table's nearest.
    if (lineSpeed && p.serial.lineRate != 0) {
        const unsigned reported = lineBitsPerSecond(p);
        printUnsigned(p, reported != 0 ? reported : p.serial.lineRate);
        printText(p, " bps \r\n");
        return;
    }
    printSpeedName(p);
}

void showCrcMode(Program& p) { printText(p, p.cfg.crcMode() ? "Mode: CRC\r\n" : "Mode: CHECKSUM\r\n"); }

void showBackspaceMode(Program& p) {
    printText(p, p.cfg.backspaceToRubout() ? "Backspace is rub\r\n" : "Backspace is backspace\r\n");
}

void showLocalMode(Program& p) {
    printText(p, "Use ");
    printCtlKey(p, p.cfg.localPrefixKey(),
                p.cfg.localNeedsPrefix() ? " before local command\r\n" : " to send local command to remote\r\n");
}

void showLfMode(Program& p) {
    printText(p, "LF ");
    printNotWhenOff(p, p.cfg.lfAfterCr());
    printText(p, "sent after CR in \"L\" or \"T\" for a disk file\r\n");
}

void showXoffMode(Program& p) {
    printText(p, "XOFF testing ");
    printNotWhenOff(p, p.cfg.xoffTesting());
    printText(p, "used in terminal mode file output\r\n");
}

void showXonMode(Program& p) {
    printText(p, "XON ");
    printNotWhenOff(p, p.cfg.xonWait());
    printText(p, "automatically tested after CR in terminal mode file output\r\n");
}

}  // namespace vandro
