// The "?" display: every current setting on one page, then the prompt.
#include "core/loop_entry.h"
#include "core/program.h"
#include "console/console.h"
#include "settings/settings.h"
#include "settings/status_lines.h"
#include "terminal/capture.h"

namespace vandro {

namespace {

void showPrinterLine(Program& p) {
    printText(p.console, p.capture.printerOn ? "Printer buffer is ON\r\n" : "Printer buffer is OFF\r\n");
}

void showCaptureBufferLines(Program& p) {
    printText(p.console, "Terminal mode file buffer is ");
    if (!p.capture.captureFileOpen) printText(p.console, "in");
    printText(p.console, "active\r\nUnused portion of buffer is ");
    bufferSpaceLeft(p.terminal);
    printText(p.console, " bytes\r\n");
}

}  // namespace

void settingsDisplay(Program& p) {
    newPage(p.console);
    printText(p.console, "                Current Settings\r\n\n");
    showCrcMode(p);
    if (p.cfg.printerAllowed()) showPrinterLine(p);
    showBackspaceMode(p);
    showSpeedLine(p);
    showCaptureBufferLines(p);
    showLocalMode(p);
    showLfMode(p);
    showXoffMode(p);
    showXonMode(p);
    showDelays(p);
    newLine(p.console);
    newLine(p.console);
    newLine(p.console);
    showPrompt();
}

}  // namespace vandro
