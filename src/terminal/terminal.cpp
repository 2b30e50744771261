#include "terminal/terminal.h"

#include "core/loop_entry.h"
#include "core/options.h"
#include "core/loop_entry.h"
#include "core/program.h"
#include "console/console.h"
#include "modem/modem_control.h"
#include "serial/serial.h"
#include "terminal/capture.h"
#include "terminal/charset.h"
#include "terminal/function_keys.h"
#include "terminal/printer.h"
#include "terminal/upload.h"

namespace vandro {

namespace {

// Where a pass goes on after its key: to the line's input, or straight to the next
// pass without looking at the line.
enum class Next { serialInput, nextPass };

bool echoesTyped(const Program& p) { return p.terminal.echoMode || p.terminal.localEchoMode; }

// A line byte on the screen; in CP437 the upper half becomes its UTF-8 character.
void showLineByte(Program& p, uint8_t c) {
    if (c < 0x80 || p.terminal.charset != LineCharset::cp437) {
        directOut(p.console, c);
        return;
    }
    uint8_t utf8[3];
    const size_t length = cp437ToUtf8(c, utf8);
    for (size_t i = 0; i < length; ++i) directOut(p.console, utf8[i]);
}

// A typed key on its way to the line. In T mode it goes out unseen and a typed CR
// stays alone; in E and L mode it is shown, captured and printed too. While the
// line takes nothing (a peer that stopped reading) the key is dropped, as the wait
// for the transmitter always dropped the keys typed during it; the loop thus goes on
// taking keys, and the local commands among them still act.
void sendTyped(Program& p, uint8_t k) {
    if (!isTransmitReady(p.serial)) return;
    sendByte(p.serial, k);
    if (!echoesTyped(p)) return;
    showLineByte(p, k);
    captureByte(p, k);
    printerEcho(p, k);
    if (k == CR && (p.terminal.echoMode || p.cfg.lfAfterCr())) sendTyped(p, LF);
}

[[noreturn]] void leaveTerminal(Program& p) {
    newLine(p.console);
    clearToEnd(p.console);
    fileStillOpenCheck();
}

// The local commands in their fixed order, so that of two keys configured with the
// same code the earlier one acts. Nothing when no command matched.
std::optional<Next> runLocalCommand(Program& p, uint8_t k) {
    const ConfigBlock& c = p.cfg;
    if (k == CTL_E) leaveTerminal(p);
    if (k == c.disconnectKey()) disconnectCommand();
    if (k == c.asciiSendKey()) asciiUpload(p);
    if (k == c.logonKey() && c.logonAllowed()) {
        sendPacedText(p, c.logonText());
        return Next::serialInput;
    }
    if (k == c.printerKey() && c.printerAllowed()) {
        printerToggle(p);
        return Next::serialInput;
    }
    if (k == c.breakKey()) {
        sendBreak(p.serial);
        return Next::nextPass;
    }
    if (k == c.captureStopKey()) {
        captureStop(p);
        return Next::nextPass;
    }
    if (k == c.captureStartKey()) {
        // Without an open capture file the key does nothing, and is not sent either.
        if (p.capture.captureFileOpen) captureStart(p);
        return Next::nextPass;
    }
    return std::nullopt;
}

// One typed key: the rubout, the function-key intercept, the local-command prefix,
// the local commands, and otherwise the key sent.
Next handleKey(Program& p, uint8_t k) {
    TerminalState& t = p.terminal;
    // A rubout passes the intercept and the prefix by: both stay pending.
    if (k == BS && p.cfg.backspaceToRubout()) {
        sendTyped(p, DEL);
        return Next::serialInput;
    }
    if (t.interceptPending && k >= '0' && k <= '9') {
        t.interceptPending = 0;
        sendFunctionKey(p, k);
        return Next::serialInput;
    }
    if (!t.interceptPending && k == p.cfg.functionKeyIntercept()) {
        t.interceptPending = k;
        return Next::serialInput;
    }
    t.interceptPending = 0;

    const bool prefixed = t.prefixPending != 0;
    t.prefixPending = 0;
    const bool needsPrefix = p.cfg.localNeedsPrefix() != 0;
    const uint8_t prefixKey = p.cfg.localPrefixKey();
    bool local;
    if (prefixed) {
        local = needsPrefix && k != prefixKey;
    } else if (k == prefixKey) {
        t.prefixPending = 1;
        return Next::nextPass;
    } else {
        local = !needsPrefix;
    }
    if (local) {
        if (const auto next = runLocalCommand(p, k)) return *next;
    }
    sendTyped(p, k);
    return Next::serialInput;
}

// Received control characters other than BEL to CR are hidden when asked; a NUL
// is never shown. An 8-bit terminal shows them all, for the host's ESC sequences.
bool passesFilter(const Program& p, uint8_t c) {
    if (c == 0) return false;
    if (p.terminal.eightBit) return true;
    if (c < 0x20 && p.cfg.hideControlChars()) return c >= BEL && c <= CR;
    return true;
}

uint8_t bitsKept(const Program& p) { return p.terminal.eightBit ? 0xFF : 0x7F; }

// A typed UTF-8 character whose lead byte is `lead`, as its CP437 byte; nothing for
// a broken sequence or a character the set lacks. The rest of a character typed
// comes in the same read as its lead byte.
std::optional<uint8_t> typedInCp437(Program& p, uint8_t lead) {
    const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (more == 0) return std::nullopt;
    char32_t codePoint = lead & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        if (!keyReady(p.console)) return std::nullopt;
        const uint8_t b = p.host.takeKey();
        if ((b & 0xC0) != 0x80) return std::nullopt;
        codePoint = (codePoint << 6) | (b & 0x3F);
    }
    return cp437FromCodePoint(codePoint);
}

// Nothing but the screen takes what is received, byte for byte: no echo, capture,
// printer or character set to translate.
bool screenOnly(const Program& p) {
    return !p.terminal.echoMode && !p.capture.captureActive && !p.capture.printerOn &&
           p.terminal.charset != LineCharset::cp437;
}

// What the line holds, a run at a time, filtered straight into the console's buffer.
// A run is short enough that the loop still looks at the keyboard often in a flood.
void showReceivedRun(Program& p) {
    constexpr size_t kRun = 128;
    uint8_t run[kRun];
    const size_t count = readWaiting(p.serial, run, kRun);
    const uint8_t kept = bitsKept(p);
    size_t shown = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto c = static_cast<uint8_t>(run[i] & kept);
        if (passesFilter(p, c)) run[shown++] = c;
    }
    p.host.consoleWrite(run, shown);
}

// One received character through the filter; true when the line held one.
bool serialInput(Program& p) {
    if (!isReceiveReady(p.serial)) return false;
    if (screenOnly(p)) {
        showReceivedRun(p);
        return true;
    }
    const uint8_t c = readData(p.serial) & bitsKept(p);
    if (passesFilter(p, c)) handleReceived(p, c);
    return true;
}

}  // namespace

std::optional<uint8_t> typedKey(Program& p) {
    if (!keyReady(p.console)) return std::nullopt;
    // A typed NUL (CTL-@) is the key code 0: the shipped break key.
    const auto typed = takeTypedKey(p.console, p.terminal.eightBit);
    if (!typed) return std::nullopt;
    const uint8_t k = *typed;
    if (k >= 0x80 && p.terminal.charset == LineCharset::cp437) return typedInCp437(p, k);
    return k;
}

void waitForKeyOrLine(Program& p) {
    if (p.host.keyboardEnded()) exitProgram();
    p.host.waitUntil(kForever, kWaitLine | kWaitKey);
}

void enterTerminal(Program& p) {
    if (optionGiven(p.work, 'B')) {
        takeBackOption(p.work, 'B');
        invalidCommand();
    }
    if (p.capture.captureFileOpen) {
        // The file already open goes on; a name given now is not looked at.
        showCaptureState(p);
    } else if (p.work.defaultFcb()[1] == ' ') {
        p.capture.captureFileOpen = 0;
        p.capture.captureActive = 0;
    } else {
        openCaptureFile(p);
    }
    throw EnterTerminal{};
}

void terminalLoop(Program& p, int firstReceived, bool announce) {
    if (announce) {
        printText(p.console, "\r\n\n(in Terminal-mode now)\r\n\n");
        waitTransmitReady(p.serial);
        flushReceiver(p.serial);
    }
    if (firstReceived >= 0) handleReceived(p, static_cast<uint8_t>(firstReceived));
    for (;;) {
        if (p.cfg.printerAllowed()) printerService(p);
        bool busy = false;
        Next next = Next::serialInput;
        if (keyReady(p.console)) {
            busy = true;
            if (const auto k = typedKey(p)) next = handleKey(p, *k);
        } else if (p.host.keyboardEnded()) {
            // Also while the line keeps the loop busy.
            exitProgram();
        }
        if (next == Next::serialInput && serialInput(p)) busy = true;
        if (!busy) waitForKeyOrLine(p);
    }
}

void handleReceived(Program& p, uint8_t c) {
    showLineByte(p, c);
    captureByte(p, c);
    printerEcho(p, c);
    if (!p.terminal.echoMode) return;
    sendByte(p.serial, c);
    if (c != CR) return;
    directOut(p.console, LF);
    captureByte(p, LF);
    printerEcho(p, LF);
    sendByte(p.serial, LF);
}

void sendPacedText(Program& p, std::string_view text) {
    for (size_t i = 0;; ++i) {
        waitTransmitReady(p.serial);
        if (i >= text.size() || text[i] == '\0') return;
        writeData(p.serial, static_cast<uint8_t>(text[i]));
        // The remote's echo is shown as it is: not filtered, captured or printed.
        if (const auto echo = receiveShort(p.serial)) directOut(p.console, *echo);
    }
}

}  // namespace vandro
