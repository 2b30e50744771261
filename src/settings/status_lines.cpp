/*
 * Prints single settings as console text, read afresh from the configuration block, the transfer
 * state or the serial line on each call. Nothing here assigns to a setting, so a command that has
 * just changed one and the full display can share the same functions. Three of the on/off lines
 * share a helper that puts in the "NOT ".
 */
#include "settings/status_lines.h"

#include "settings/settings_context.h"
#include "console/console.h"
#include "serial/serial.h"
#include "transfer/send_time.h"

namespace vandro {

namespace {

// Any non-zero flag counts as on. The space after NOT belongs to the sentence the caller goes on
// with.
void printNotWhenOff(Settings& settings, uint8_t flag) {
    if (flag == 0) printText(settings.console, "NOT ");
}

}  // namespace

void showDelays(Settings& settings) {
    printText(settings.console, "\r\nChar. delay (terminal file mode) is:  ");
    // The stored number counts tens of milliseconds and the literal after it supplies the last
    // zero: a stored 5 reads "50 ms".
    printDecimal(settings.console, settings.cfg.charDelay());
    printText(settings.console, "0 ms. per character\r\nLine  delay (terminal file mode) is: ");
    // Here the unit is a hundred milliseconds, so a stored 3 reads "300 ms".
    printDecimal(settings.console, settings.cfg.lineDelay());
    printText(settings.console, "00 ms. per character\r\n");
}

void showSpeedLine(Settings& settings) {
    const bool lineSpeed = settings.cfg.modemSpeedKnown();
    printText(settings.console, lineSpeed ? "Modem speed is " : "Rate for the S mode time-to-send message is set to ");
    // A speed from the command line is shown as the device runs it, not as the
    // table's nearest.
    if (lineSpeed && settings.serial.lineRate != 0) {
        // When lineBitsPerSecond gives 0, lineRate is printed instead; the test above has already
        // shown that to be non-zero.
        const unsigned reported = lineBitsPerSecond(settings.serial);
        printUnsigned(settings.console, reported != 0 ? reported : settings.serial.lineRate);
        printText(settings.console, " bps \r\n");
        return;
    }
    printSpeedName(settings.transfer);
}

void showCrcMode(Settings& settings) {
    printText(settings.console, settings.cfg.crcMode() ? "Mode: CRC\r\n" : "Mode: CHECKSUM\r\n");
}

void showSendBlocks(Settings& settings) {
    printText(settings.console, settings.transfer.sendLongBlocks ? "Send blocks: 1K\r\n" : "Send blocks: 128\r\n");
}

void showBackspaceMode(Settings& settings) {
    printText(settings.console,
              settings.cfg.backspaceToRubout() ? "Backspace is rub\r\n" : "Backspace is backspace\r\n");
}

void showLocalMode(Settings& settings) {
    printText(settings.console, "Use ");
    printCtlKey(settings.console, settings.cfg.localPrefixKey(),
                settings.cfg.localNeedsPrefix() ? " before local command\r\n" : " to send local command to remote\r\n");
}

void showLfMode(Settings& settings) {
    printText(settings.console, "LF ");
    printNotWhenOff(settings, settings.cfg.lfAfterCr());
    printText(settings.console, "sent after CR in \"L\" or \"T\" for a disk file\r\n");
}

void showXoffMode(Settings& settings) {
    printText(settings.console, "XOFF testing ");
    printNotWhenOff(settings, settings.cfg.xoffTesting());
    printText(settings.console, "used in terminal mode file output\r\n");
}

void showXonMode(Settings& settings) {
    printText(settings.console, "XON ");
    printNotWhenOff(settings, settings.cfg.xonWait());
    printText(settings.console, "automatically tested after CR in terminal mode file output\r\n");
}

}  // namespace vandro
