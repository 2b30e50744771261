#include "modem/dialer.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/loop_entry.h"
#include "core/program.h"
#include "console/console.h"
#include "modem/modem_control.h"
#include "modem/phone_library.h"
#include "serial/serial.h"

namespace vandro {

namespace {

constexpr uint8_t kOn = 0xFF;
// The CAL command line's own "CAL " before the entry.
constexpr int kCommandWordLength = 4;
constexpr int kDialListCapacity = 63;
// What a modem needs to forget a half-sent dial command.
constexpr int kCancelBackspaces = 30;
constexpr uint8_t kListToTerminal = '/', kListWithBell = ',';
constexpr uint8_t kMacroFirst = '<', kMacroSecond = '>';
constexpr uint8_t kRingback = 'R';
constexpr uint8_t kNameEnd = '.';
constexpr int kBellTicks = 10;
constexpr uint8_t kRedialPauseUnits = 15;

constexpr std::string_view kDialPrompt =
    "\r\nEnter library code or phone number,"
    "\r\nHit RET to abort this function now or"
    "\r\nCTL-X quits while dialing or ringing: ";

uint8_t* entryText(Program& p) { return p.work.commandBuffer.text(); }
uint8_t& entryCount(Program& p) { return p.work.commandBuffer.count(); }

// Keeps the line buffer's form: the entry, then spaces up to the capacity.
void setEntry(Program& p, const uint8_t* text, int count) {
    uint8_t* entry = entryText(p);
    std::copy_n(text, count, entry);
    std::fill(entry + count, entry + kCommandCapacity, static_cast<uint8_t>(' '));
    entryCount(p) = static_cast<uint8_t>(count);
}

// Whatever the modem says while it is busy with a command is not a result.
void swallowReplies(Program& p) { quietDelay(p.serial, 1); }

[[noreturn]] void plainExit(Program& p) {
    printText(p.console, "\r\n");
    p.modem.continuousRedial = 0;
    p.modem.dialListIndex = 0;
    swallowReplies(p);
    dropLine(p.serial);
    p.modem.callMade = false;
    resetToPrompt();
}

[[noreturn]] void drainExit(Program& p) {
    drainLine(p);
    plainExit(p);
}

[[noreturn]] void ringbackRefused(Program& p) {
    printText(p.console, "\r\n++ No ringback for Smartmodem ++");
    plainExit(p);
}

// A key the dial does not use: a script's next line stays for what follows the
// dial (its log-in, say); a person's key is dropped.
bool keyHeldForLater(Program& p) {
    return keyReady(p.console) && p.host.keysAreScripted() && p.host.peekKey() != CTL_X;
}

// One waiting key, if any; true when it was CTL-X. Other keys are dropped, or held.
bool ctlXTyped(Program& p) { return keyReady(p.console) && !keyHeldForLater(p) && readKey(p.console) == CTL_X; }

bool isDiallingCharacter(uint8_t c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == ','; }

void sendIfDialling(Program& p, uint8_t c) {
    if (isDiallingCharacter(c)) sendByte(p.serial, c);
}

void sendDialCommand(Program& p) {
    std::array<char, 6> text = {'A', 'T', 'D', 'P', ' ', '$'};
    text[3] = static_cast<char>(p.cfg.dialMethod());
    sendModemText(p, std::string_view(text.data(), text.size()));
    swallowReplies(p);
}

// A template's 'x' positions send nothing: only its dialling characters go out.
void sendDialMacro(Program& p, int which) {
    for (char c : p.cfg.dialMacro(which)) {
        sendIfDialling(p, static_cast<uint8_t>(c));
        if (ctlXTyped(p)) drainExit(p);
    }
}

void dialCharacter(Program& p, uint8_t c, bool lastOfEntry) {
    directOut(p.console, c);
    if (c == kRingback) {
        if (lastOfEntry) ringbackRefused(p);
        return;
    }
    if (p.cfg.dialMethod() == 'T' && (c == kMacroFirst || c == kMacroSecond)) {
        sendDialMacro(p, c == kMacroFirst ? 0 : 1);
        directOut(p.console, ' ');
        return;
    }
    sendIfDialling(p, c);
}

// The modem holds the digits so far; backspaces and a CR make it drop them.
[[noreturn]] void cancelWhileSending(Program& p) {
    for (int i = 0; i < kCancelBackspaces; ++i) sendByte(p.serial, BS);
    sendByte(p.serial, CR);
    directOut(p.console, ' ');
    drainExit(p);
}

// The characters of the entry from `first` on; the entry's last one may ask for a
// ringback.
void dialCharacters(Program& p, int first) {
    const int count = entryCount(p);
    for (int i = first; i < count; ++i) {
        dialCharacter(p, entryText(p)[i], i == count - 1);
        if (ctlXTyped(p)) cancelWhileSending(p);
    }
}

void dialLibraryEntry(Program& p, uint8_t key) {
    const std::optional<std::string_view> entry = findLibraryEntry(p, static_cast<char>(key));
    if (!entry) {
        printText(p.console, "\r\n++ Bad library number called ++\r\n\n");
        drainExit(p);
    }
    setEntry(p, reinterpret_cast<const uint8_t*>(entry->data()), static_cast<int>(entry->size()));
    sendDialCommand(p);
    // The name, up to its first '.', is shown and never dialled.
    const uint8_t* text = entryText(p);
    const int count = entryCount(p);
    int shown = 0;
    while (shown < count) {
        directOut(p.console, text[shown]);
        if (text[shown++] == kNameEnd) break;
    }
    if (text[shown - 1] != kNameEnd) drainExit(p);
    dialCharacters(p, shown);
}

// The next key of a dial list: every other character, from the first, round again.
uint8_t nextListKey(Program& p) {
    ModemState& m = p.modem;
    m.dialListIndex = static_cast<uint8_t>(m.dialListIndex + 2);
    if (m.dialListIndex > m.dialListLength) m.dialListIndex = 1;
    return m.dialList[m.dialListIndex - 1];
}

void dialOnce(Program& p) {
    ModemState& m = p.modem;
    if (m.dialListIndex) {
        dialLibraryEntry(p, nextListKey(p));
    } else if (m.entryLength == 1) {
        dialLibraryEntry(p, entryText(p)[0]);
    } else {
        sendDialCommand(p);
        dialCharacters(p, 0);
    }
    ++m.dialAttempts;
    printText(p.console, " - try #");
    printDecimal(p.console, m.dialAttempts);
    printText(p.console, " ");
    sendByte(p.serial, CR);
    swallowReplies(p);
}

// The result wait has no time-out of its own: the modem ends every attempt itself.
// CTL-X sends the CR that makes the modem stop dialling.
uint8_t receiveResultCharacter(Program& p) {
    for (;;) {
        if (isReceiveReady(p.serial)) return readData(p.serial) & 0x7F;
        const bool held = keyHeldForLater(p);
        if (!held && keyReady(p.console)) {
            if (readKey(p.console) == CTL_X) {
                sendByte(p.serial, CR);
                plainExit(p);
            }
            continue;
        }
        // A key held for later would end a wait for keys at once.
        p.host.waitUntil(kForever, held ? kWaitLine : kWaitLine | kWaitKey);
    }
}

void skipRestOfLine(Program& p) {
    for (;;) {
        const uint8_t c = receiveResultCharacter(p);
        if (c == CR || c == LF) return;
    }
}

void ringUntilKey(Program& p) {
    for (;;) {
        for (int tick = 0; tick < kBellTicks; ++tick) {
            // At the end of a piped console readKey runs the exit sequence.
            if (keyReady(p.console) || p.host.keyboardEnded()) {
                readKey(p.console);
                return;
            }
            quietDelay(p.serial, 1);
        }
        consoleOut(p.console, BEL);
    }
}

[[noreturn]] void connected(Program& p) {
    p.modem.callMade = true;
    printText(p.console, "\r\n\nCONNECTED - hit any key to stop the bell\x07");
    if (!p.modem.dialListToTerminal && p.modem.continuousRedial) ringUntilKey(p);
    resumeTerminal();
}

// Returns the first character of a busy or no-answer result; a connection and an
// error result continue in terminal mode.
uint8_t awaitResult(Program& p) {
    for (;;) {
        const uint8_t c = receiveResultCharacter(p);
        switch (c) {
            case 'B':
            case '3':
            case 'N': return c;
            case '1':
            case '5':
            case 'C': connected(p);
            case '4':
            case 'E': throw EnterTerminal{c};
            case '0':
            case CR:
            case LF: break;
            default: skipRestOfLine(p); break;
        }
    }
}

// Returns to redial; "No" goes back to the prompt with the line kept.
void askRedial(Program& p) {
    ModemState& m = p.modem;
    if (m.continuousRedial) {
        // No key can stop the redialling at the end of a piped console: the dial
        // just done is the last, and the program leaves as at a key it reads.
        if (p.host.keyboardEnded()) exitProgram();
        return;
    }
    for (;;) {
        printText(p.console, m.dialOutcome == 'B' ? "\r\n\nBusy." : "\r\n\nNo answer.");
        printText(p.console, "\r\n  Redial?  Yes, No, Continuous, Quiet continuous: \x07");
        const uint8_t answer = readKeyUpper(p.console);
        newLine(p.console);
        switch (answer) {
            case 'N': resetToPrompt();
            case 'Y': return;
            case 'Q': speakerOff(p); [[fallthrough]];
            case 'C': m.continuousRedial = kOn; return;
            default: break;
        }
    }
}

// The entry from the CAL command line, or asked for under the library.
void takeEntry(Program& p) {
    if (entryCount(p) >= kCommandWordLength) {
        const int count = entryCount(p) - kCommandWordLength;
        std::array<uint8_t, kCommandCapacity> rest{};
        std::copy_n(entryText(p) + kCommandWordLength, count, rest.begin());
        setEntry(p, rest.data(), count);
        return;
    }
    newPage(p.console);
    showDialDisplay(p);
    printText(p.console, kDialPrompt);
    readLine(p.console, p.work.commandBuffer.data());
}

bool isListSeparator(uint8_t c) { return c == kListToTerminal || c == kListWithBell; }

// A list is keys with a separator after each: "A/B/C", "A,B", "A/". A number that
// merely has a pause second ("9,1-23") is not one, so it is dialled as typed.
bool looksLikeDialList(const uint8_t* entry, int length) {
    for (int i = 1; i < length; i += 2)
        if (!isListSeparator(entry[i])) return false;
    return length >= 2;
}

void recogniseDialList(Program& p) {
    ModemState& m = p.modem;
    const int length = std::min<int>(m.entryLength, kDialListCapacity);
    if (!looksLikeDialList(entryText(p), length)) return;
    const uint8_t separator = entryText(p)[1];
    m.dialListToTerminal = separator == kListToTerminal ? kOn : 0;
    m.dialListIndex = 0xFF;  // the first step onwards makes it 1
    m.continuousRedial = kOn;
    m.dialListLength = static_cast<uint8_t>(length);
    std::copy_n(entryText(p), m.dialListLength, m.dialList.begin());
}

// Yes hangs up and dials; anything else keeps the call and goes back to the prompt.
void offerHangUp(Program& p) {
    printText(p.console, "\r\nA call is up - hang up first?  (Y/N): \x07");
    const uint8_t answer = readKeyUpper(p.console);
    newLine(p.console);
    if (answer != 'Y') showPrompt();
    hangUp(p);
}

}  // namespace

void dialCommand(Program& p) {
    ModemState& m = p.modem;
    // A cable has no modem to take a dial: the far end would get the command as
    // text and the screen would wait for a result that never comes.
    if (m.direct) {
        printText(p.console, "\r\n++ No modem on a direct line: nothing to dial ++\r\n\x07");
        resetToPrompt();
    }
    // A modem in a call takes a dial command as data for the remote.
    if (callIsUp(p)) offerHangUp(p);
    speakerOn(p);
    m.continuousRedial = 0;
    m.dialListIndex = 0;
    m.dialListToTerminal = 0;
    m.dialAttempts = 0;
    takeEntry(p);
    if (entryCount(p) == 0) plainExit(p);
    m.entryLength = entryCount(p);
    recogniseDialList(p);
    for (;;) {
        dialOnce(p);
        m.dialOutcome = awaitResult(p);
        swallowReplies(p);
        askRedial(p);
        quietDelay(p.serial, kRedialPauseUnits);
        printText(p.console, "\r");
    }
}

}  // namespace vandro
