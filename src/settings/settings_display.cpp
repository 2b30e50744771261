// The "?" display: every current setting on one page, then the prompt.
#include "core/loop_entry.h"
#include "settings/settings_context.h"
#include "console/console.h"
#include "settings/settings.h"
#include "settings/status_lines.h"
#include "terminal/capture.h"

namespace vandro {

namespace {

void showPrinterLine(Settings& settings) {
    printText(settings.console,
              settings.capture().printerOn ? "Printer buffer is ON\r\n" : "Printer buffer is OFF\r\n");
}

void showCaptureBufferLines(Settings& settings) {
    printText(settings.console, "Terminal mode file buffer is ");
    if (!settings.capture().captureFileOpen) printText(settings.console, "in");
    printText(settings.console, "active\r\nUnused portion of buffer is ");
    bufferSpaceLeft(settings.terminal);
    printText(settings.console, " bytes\r\n");
}

}  // namespace

Next settingsDisplay(Settings& settings) {
    newPage(settings.console);
    printText(settings.console, "                Current Settings\r\n\n");
    showCrcMode(settings);
    // Shown once turned on: the classic display stays as it was until T1K or --1k.
    if (settings.transfer.sendLongBlocks) showSendBlocks(settings);
    if (settings.cfg.printerAllowed()) showPrinterLine(settings);
    showBackspaceMode(settings);
    showSpeedLine(settings);
    showCaptureBufferLines(settings);
    showLocalMode(settings);
    showLfMode(settings);
    showXoffMode(settings);
    showXonMode(settings);
    showDelays(settings);
    newLine(settings.console);
    newLine(settings.console);
    newLine(settings.console);
    return Next::showPrompt();
}

}  // namespace vandro
