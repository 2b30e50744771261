#include "terminal/terminal.h"

#include "core/loop_entry.h"
#include "core/options.h"
#include "console/console.h"
#include "modem/modem_control.h"
#include "serial/serial.h"
#include "terminal/capture.h"
#include "terminal/charset.h"
#include "terminal/function_keys.h"
#include "terminal/printer.h"
#include "terminal/upload.h"
#include "transfer/stream_commands.h"

namespace vandro {

namespace {

// Where a pass goes on after its key: to the line's input, or straight to the next
// pass without looking at the line.
enum class Pass { serialInput, nextPass };

// What a typed key leaves the loop with: whether the line is looked at in this pass,
// and, when the key ends terminal mode, what comes next.
struct Step {
    // A key that stays in terminal mode says only where the pass goes on.
    Step(Pass pass = Pass::serialInput, std::optional<Next> leave = std::nullopt) : pass(pass), leave(leave) {}
    Pass pass;
    std::optional<Next> leave;
};

bool echoesTyped(const Terminal& term) { return term.echoMode || term.localEchoMode; }

// A line byte on the screen; in CP437 the upper half becomes its UTF-8 character.
void showLineByte(Terminal& term, uint8_t c) {
    if (c < 0x80 || term.charset != LineCharset::cp437) {
        directOut(term.console, c);
        return;
    }
    uint8_t utf8[3];
    const size_t length = cp437ToUtf8(c, utf8);
    for (size_t i = 0; i < length; ++i) directOut(term.console, utf8[i]);
}

// A typed key on its way to the line. In T mode it goes out unseen and a typed CR
// stays alone; in E and L mode it is shown, captured and printed too. While the
// line takes nothing (a peer that stopped reading) the key is dropped, as the wait
// for the transmitter always dropped the keys typed during it; the loop thus goes on
// taking keys, and the local commands among them still act.
void sendTyped(Terminal& term, uint8_t k) {
    if (!isTransmitReady(term.serial)) return;
    sendByte(term.serial, k);
    if (!echoesTyped(term)) return;
    showLineByte(term, k);
    captureByte(term, k);
    printerEcho(term, k);
    if (k == CR && (term.echoMode || term.cfg.lfAfterCr())) sendTyped(term, LF);
}

Next leaveTerminal(Terminal& term) {
    newLine(term.console);
    clearToEnd(term.console);
    return Next::fileStillOpenCheck();
}

// The local commands in their fixed order, so that of two keys configured with the
// same code the earlier one acts. Nothing when no command matched.
std::optional<Step> runLocalCommand(Terminal& term, uint8_t k) {
    const ConfigBlock& c = term.cfg;
    if (k == CTL_E) return Step{Pass::serialInput, leaveTerminal(term)};
    if (k == c.disconnectKey()) return Step{Pass::serialInput, Next::disconnect()};
    if (k == c.asciiSendKey()) return Step{Pass::serialInput, asciiUpload(term)};
    if (k == c.logonKey() && c.logonAllowed()) {
        sendPacedText(term, c.logonText());
        return Pass::serialInput;
    }
    if (k == c.printerKey() && c.printerAllowed()) {
        printerToggle(term);
        return Pass::serialInput;
    }
    if (k == c.breakKey()) {
        sendBreak(term.serial);
        return Pass::nextPass;
    }
    if (k == c.captureStopKey()) {
        captureStop(term);
        return Pass::nextPass;
    }
    if (k == c.captureStartKey()) {
        // Without an open capture file the key does nothing, and is not sent either.
        if (term.capture.captureFileOpen) captureStart(term);
        return Pass::nextPass;
    }
    return std::nullopt;
}

// One typed key: the rubout, the function-key intercept, the local-command prefix,
// the local commands, and otherwise the key sent.
Step handleKey(Terminal& term, uint8_t k) {
    TerminalState& t = term;
    // A rubout passes the intercept and the prefix by: both stay pending.
    if (k == BS && term.cfg.backspaceToRubout()) {
        sendTyped(term, DEL);
        return Pass::serialInput;
    }
    if (t.interceptPending && k >= '0' && k <= '9') {
        t.interceptPending = 0;
        sendFunctionKey(term, k);
        return Pass::serialInput;
    }
    if (!t.interceptPending && k == term.cfg.functionKeyIntercept()) {
        t.interceptPending = k;
        return Pass::serialInput;
    }
    t.interceptPending = 0;

    const bool prefixed = t.prefixPending != 0;
    t.prefixPending = 0;
    const bool needsPrefix = term.cfg.localNeedsPrefix() != 0;
    const uint8_t prefixKey = term.cfg.localPrefixKey();
    bool local;
    if (prefixed) {
        local = needsPrefix && k != prefixKey;
    } else if (k == prefixKey) {
        t.prefixPending = 1;
        return Pass::nextPass;
    } else {
        local = !needsPrefix;
    }
    if (local) {
        if (const auto step = runLocalCommand(term, k)) return *step;
    }
    sendTyped(term, k);
    return Pass::serialInput;
}

// Received control characters other than BEL to CR are hidden when asked; a NUL
// is never shown. An 8-bit terminal shows them all, for the host's ESC sequences.
bool passesFilter(const Terminal& term, uint8_t c) {
    if (c == 0) return false;
    if (term.eightBit) return true;
    if (c < 0x20 && term.cfg.hideControlChars()) return c >= BEL && c <= CR;
    return true;
}

uint8_t bitsKept(const Terminal& term) { return term.eightBit ? 0xFF : 0x7F; }

// A typed UTF-8 character whose lead byte is `lead`, as its CP437 byte; nothing for
// a broken sequence or a character the set lacks. The rest of a character typed
// comes in the same read as its lead byte.
std::optional<uint8_t> typedInCp437(Terminal& term, uint8_t lead) {
    const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (more == 0) return std::nullopt;
    char32_t codePoint = lead & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        if (!keyReady(term.console)) return std::nullopt;
        const uint8_t b = term.serial.host.takeKey();
        if ((b & 0xC0) != 0x80) return std::nullopt;
        codePoint = (codePoint << 6) | (b & 0x3F);
    }
    return cp437FromCodePoint(codePoint);
}

// Nothing but the screen takes what is received, byte for byte: no echo, capture,
// printer or character set to translate.
bool screenOnly(const Terminal& term) {
    return !term.echoMode && !term.capture.captureActive && !term.capture.printerOn &&
           term.charset != LineCharset::cp437;
}

// A received byte as the ZMODEM auto-start sees it; what it finds waits for the loop.
void watchForZmodem(Terminal& term, uint8_t byte) {
    if (!term.zmodemAuto) return;
    const auto found = term.zmodemTrigger.take(byte);
    if (found != protocol::ZmodemTrigger::Found::nothing) term.zmodemFound = found;
}

// What the line holds, a run at a time, filtered straight into the console's buffer.
// A run is short enough that the loop still looks at the keyboard often in a flood.
// A ZMODEM start ends the run: what follows it is the protocol's.
void showReceivedRun(Terminal& term) {
    constexpr size_t kRun = 128;
    uint8_t run[kRun];
    const size_t count = readWaiting(term.serial, run, kRun);
    const uint8_t kept = bitsKept(term);
    size_t shown = 0;
    for (size_t i = 0; i < count; ++i) {
        watchForZmodem(term, run[i]);
        const auto c = static_cast<uint8_t>(run[i] & kept);
        if (passesFilter(term, c)) run[shown++] = c;
    }
    term.serial.host.consoleWrite(run, shown);
}

// One received character through the filter; true when the line held one.
bool serialInput(Terminal& term) {
    if (!isReceiveReady(term.serial)) return false;
    if (screenOnly(term)) {
        showReceivedRun(term);
        return true;
    }
    const uint8_t byte = readData(term.serial);
    watchForZmodem(term, byte);
    const uint8_t c = byte & bitsKept(term);
    if (passesFilter(term, c)) handleReceived(term, c);
    return true;
}

// The remote side started ZMODEM: a sender is answered with a receive at once; a
// receiver (rz run there) is offered files, which the user names.
Next startZmodem(Terminal& term, protocol::ZmodemTrigger::Found found) {
    if (found == protocol::ZmodemTrigger::Found::senderStarted) {
        printText(term.console, "\r\n** ZMODEM download started by the remote side **\r\n");
        return zmodemReceiveCommand(term.transfer, true);
    }
    printText(term.console, "\r\n** The remote side waits for a ZMODEM upload **\r\nFiles to send (RET to skip): ");
    LineBuffer<kCommandCapacity>& line = term.work.commandBuffer;
    try {
        readLine(term.console, line.data());
    } catch (const Abandoned&) {
        // The console's input ended before a name came: nothing comes for the receiver.
        zmodemRefuseUpload(term.transfer);
        throw;
    }
    // The names as ZMS would take them after its word.
    const std::string typed(reinterpret_cast<const char*>(line.text()), line.count());
    if (typed.find_first_not_of(' ') == std::string::npos) {
        // The receiver is told that nothing comes, so that its shell is back at once.
        zmodemRefuseUpload(term.transfer);
        return Next::resumeTerminal();
    }
    const std::string command = "ZMS " + typed.substr(0, kCommandCapacity - 4);
    line.count() = static_cast<uint8_t>(command.size());
    for (int i = 0; i < kCommandCapacity; ++i)
        line.text()[i] = i < static_cast<int>(command.size()) ? toUpper(static_cast<uint8_t>(command[i])) : ' ';
    return zmodemSendCommand(term.transfer, true);
}

}  // namespace

std::optional<uint8_t> typedKey(Terminal& term) {
    if (!keyReady(term.console)) return std::nullopt;
    // A typed NUL (CTL-@) is the key code 0: the shipped break key.
    const auto typed = takeTypedKey(term.console, term.eightBit);
    if (!typed) return std::nullopt;
    const uint8_t k = *typed;
    if (k >= 0x80 && term.charset == LineCharset::cp437) return typedInCp437(term, k);
    return k;
}

void waitForKeyOrLine(Terminal& term) {
    if (term.serial.host.keyboardEnded()) abandon(Next::exitProgram());
    term.serial.host.waitUntil(kForever, kWaitLine | kWaitKey);
}

void chooseEcho(Terminal& term, uint8_t commandLetter) {
    term.echoMode = commandLetter == 'E' ? 'E' : 0;
    term.localEchoMode = commandLetter == 'L' ? 'L' : 0;
}

Next enterTerminal(Terminal& term) {
    if (optionGiven(term.work, 'B')) {
        takeBackOption(term.work, 'B');
        return Next::invalidCommand();
    }
    if (term.capture.captureFileOpen) {
        // The file already open goes on; a name given now is not looked at.
        showCaptureState(term);
    } else if (term.work.defaultFcb()[1] == ' ') {
        term.capture.captureFileOpen = 0;
        term.capture.captureActive = 0;
    } else if (auto refused = openCaptureFile(term)) {
        return *refused;
    }
    return Next::terminal();
}

Next terminalLoop(Terminal& term, int firstReceived, bool announce) {
    if (announce) {
        printText(term.console, "\r\n\n(in Terminal-mode now)\r\n\n");
        waitTransmitReady(term.serial);
        flushReceiver(term.serial);
    }
    if (firstReceived >= 0) handleReceived(term, static_cast<uint8_t>(firstReceived));
    for (;;) {
        bool busy = false;
        Step step;
        if (keyReady(term.console)) {
            busy = true;
            if (const auto k = typedKey(term)) step = handleKey(term, *k);
            if (step.leave) return *step.leave;
        } else if (term.serial.host.keyboardEnded()) {
            // Also while the line keeps the loop busy.
            return Next::exitProgram();
        }
        if (step.pass == Pass::serialInput && serialInput(term)) busy = true;
        if (term.zmodemFound != protocol::ZmodemTrigger::Found::nothing) {
            const auto found = term.zmodemFound;
            term.zmodemFound = protocol::ZmodemTrigger::Found::nothing;
            return startZmodem(term, found);
        }
        if (!busy) waitForKeyOrLine(term);
    }
}

void handleReceived(Terminal& term, uint8_t c) {
    showLineByte(term, c);
    captureByte(term, c);
    printerEcho(term, c);
    if (!term.echoMode) return;
    sendByte(term.serial, c);
    if (c != CR) return;
    directOut(term.console, LF);
    captureByte(term, LF);
    printerEcho(term, LF);
    sendByte(term.serial, LF);
}

void sendPacedText(Terminal& term, std::string_view text) {
    for (size_t i = 0;; ++i) {
        waitTransmitReady(term.serial);
        if (i >= text.size() || text[i] == '\0') return;
        writeData(term.serial, static_cast<uint8_t>(text[i]));
        // The remote's echo is shown as it is: not filtered, captured or printed.
        if (const auto echo = receiveShort(term.serial)) directOut(term.console, *echo);
    }
}

}  // namespace vandro
