#include "modem/dialer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/loop_entry.h"
#include "modem/modem.h"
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

uint8_t* entryText(Modem& modem) { return modem.work.commandBuffer.text(); }
uint8_t& entryCount(Modem& modem) { return modem.work.commandBuffer.count(); }

// Keeps the line buffer's form: the entry, then spaces up to the capacity.
void setEntry(Modem& modem, const uint8_t* text, int count) {
    uint8_t* entry = entryText(modem);
    std::copy_n(text, count, entry);
    std::fill(entry + count, entry + kCommandCapacity, static_cast<uint8_t>(' '));
    entryCount(modem) = static_cast<uint8_t>(count);
}

// Whatever the modem says while it is busy with a command is not a result.
void swallowReplies(Modem& modem) { quietDelay(modem.serial, 1); }

// The end of a dial that got nowhere: the line dropped, back to the prompt.
Next plainEnd(Modem& modem) {
    printText(modem.console, "\r\n");
    modem.continuousRedial = 0;
    modem.dialListIndex = 0;
    swallowReplies(modem);
    dropLine(modem.serial);
    modem.callMade = false;
    return Next::resetToPrompt();
}

// The same from deep inside the dial: CTL-X, or a ringback asked of a smart modem.
[[noreturn]] void plainExit(Modem& modem) { abandon(plainEnd(modem)); }

[[noreturn]] void drainExit(Modem& modem) {
    drainLine(modem);
    plainExit(modem);
}

[[noreturn]] void ringbackRefused(Modem& modem) {
    printText(modem.console, "\r\n++ No ringback for Smartmodem ++");
    plainExit(modem);
}

// A key the dial does not use: a script's next line stays for what follows the
// dial (its log-in, say); a person's key is dropped.
bool keyHeldForLater(Modem& modem) {
    return keyReady(modem.console) && modem.serial.host.keysAreScripted() && modem.serial.host.peekKey() != CTL_X;
}

// One waiting key, if any; true when it was CTL-X. Other keys are dropped, or held.
bool ctlXTyped(Modem& modem) {
    return keyReady(modem.console) && !keyHeldForLater(modem) && readKey(modem.console) == CTL_X;
}

bool isDiallingCharacter(uint8_t c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == ','; }

void sendIfDialling(Modem& modem, uint8_t c) {
    if (isDiallingCharacter(c)) sendByte(modem.serial, c);
}

void sendDialCommand(Modem& modem) {
    std::array<char, 6> text = {'A', 'T', 'D', 'P', ' ', '$'};
    text[3] = static_cast<char>(modem.cfg.dialMethod());
    sendModemText(modem, std::string_view(text.data(), text.size()));
    swallowReplies(modem);
}

// A template's 'x' positions send nothing: only its dialling characters go out.
void sendDialMacro(Modem& modem, int which) {
    for (char c : modem.cfg.dialMacro(which)) {
        sendIfDialling(modem, static_cast<uint8_t>(c));
        if (ctlXTyped(modem)) drainExit(modem);
    }
}

void dialCharacter(Modem& modem, uint8_t c, bool lastOfEntry) {
    directOut(modem.console, c);
    if (c == kRingback) {
        if (lastOfEntry) ringbackRefused(modem);
        return;
    }
    if (modem.cfg.dialMethod() == 'T' && (c == kMacroFirst || c == kMacroSecond)) {
        sendDialMacro(modem, c == kMacroFirst ? 0 : 1);
        directOut(modem.console, ' ');
        return;
    }
    sendIfDialling(modem, c);
}

// The modem holds the digits so far; backspaces and a CR make it drop them.
[[noreturn]] void cancelWhileSending(Modem& modem) {
    for (int i = 0; i < kCancelBackspaces; ++i) sendByte(modem.serial, BS);
    sendByte(modem.serial, CR);
    directOut(modem.console, ' ');
    drainExit(modem);
}

// The characters of the entry from `first` on; the entry's last one may ask for a
// ringback.
void dialCharacters(Modem& modem, int first) {
    const int count = entryCount(modem);
    for (int i = first; i < count; ++i) {
        dialCharacter(modem, entryText(modem)[i], i == count - 1);
        if (ctlXTyped(modem)) cancelWhileSending(modem);
    }
}

void dialLibraryEntry(Modem& modem, uint8_t key) {
    const std::optional<std::string_view> entry = findLibraryEntry(modem, static_cast<char>(key));
    if (!entry) {
        printText(modem.console, "\r\n++ Bad library number called ++\r\n\n");
        drainExit(modem);
    }
    setEntry(modem, reinterpret_cast<const uint8_t*>(entry->data()), static_cast<int>(entry->size()));
    sendDialCommand(modem);
    // The name, up to its first '.', is shown and never dialled.
    const uint8_t* text = entryText(modem);
    const int count = entryCount(modem);
    int shown = 0;
    while (shown < count) {
        directOut(modem.console, text[shown]);
        if (text[shown++] == kNameEnd) break;
    }
    if (text[shown - 1] != kNameEnd) drainExit(modem);
    dialCharacters(modem, shown);
}

// The next key of a dial list: every other character, from the first, round again.
uint8_t nextListKey(Modem& modem) {
    ModemState& m = modem;
    m.dialListIndex = static_cast<uint8_t>(m.dialListIndex + 2);
    if (m.dialListIndex > m.dialListLength) m.dialListIndex = 1;
    return m.dialList[m.dialListIndex - 1];
}

void dialOnce(Modem& modem) {
    ModemState& m = modem;
    if (m.dialListIndex) {
        dialLibraryEntry(modem, nextListKey(modem));
    } else if (m.entryLength == 1) {
        dialLibraryEntry(modem, entryText(modem)[0]);
    } else {
        sendDialCommand(modem);
        dialCharacters(modem, 0);
    }
    ++m.dialAttempts;
    printText(modem.console, " - try #");
    printDecimal(modem.console, m.dialAttempts);
    printText(modem.console, " ");
    sendByte(modem.serial, CR);
    swallowReplies(modem);
}

// The result wait has no time-out of its own: the modem ends every attempt itself.
// CTL-X sends the CR that makes the modem stop dialling.
uint8_t receiveResultCharacter(Modem& modem) {
    for (;;) {
        if (isReceiveReady(modem.serial)) return readData(modem.serial) & 0x7F;
        const bool held = keyHeldForLater(modem);
        if (!held && keyReady(modem.console)) {
            if (readKey(modem.console) == CTL_X) {
                sendByte(modem.serial, CR);
                plainExit(modem);
            }
            continue;
        }
        // A key held for later would end a wait for keys at once.
        modem.serial.host.waitUntil(kForever, held ? kWaitLine : kWaitLine | kWaitKey);
    }
}

void skipRestOfLine(Modem& modem) {
    for (;;) {
        const uint8_t c = receiveResultCharacter(modem);
        if (c == CR || c == LF) return;
    }
}

void ringUntilKey(Modem& modem) {
    for (;;) {
        for (int tick = 0; tick < kBellTicks; ++tick) {
            // At the end of a piped console readKey runs the exit sequence.
            if (keyReady(modem.console) || modem.serial.host.keyboardEnded()) {
                readKey(modem.console);
                return;
            }
            quietDelay(modem.serial, 1);
        }
        consoleOut(modem.console, BEL);
    }
}

Next connected(Modem& modem) {
    modem.callMade = true;
    printText(modem.console, "\r\n\nCONNECTED - hit any key to stop the bell\x07");
    if (!modem.dialListToTerminal && modem.continuousRedial) ringUntilKey(modem);
    return Next::resumeTerminal();
}

// A busy or no-answer result leaves its first character in dialOutcome and gives
// nothing; a connection and an error result continue in terminal mode.
std::optional<Next> awaitResult(Modem& modem) {
    for (;;) {
        const uint8_t c = receiveResultCharacter(modem);
        switch (c) {
            case 'B':
            case '3':
            case 'N': modem.dialOutcome = c; return std::nullopt;
            case '1':
            case '5':
            case 'C': return connected(modem);
            case '4':
            case 'E': return Next::terminal(c);
            case '0':
            case CR:
            case LF: break;
            default: skipRestOfLine(modem); break;
        }
    }
}

// Nothing to redial; "No" goes back to the prompt with the line kept.
std::optional<Next> askRedial(Modem& modem) {
    ModemState& m = modem;
    if (m.continuousRedial) {
        // No key can stop the redialling at the end of a piped console: the dial
        // just done is the last, and the program leaves as at a key it reads.
        if (modem.serial.host.keyboardEnded()) return Next::exitProgram();
        return std::nullopt;
    }
    for (;;) {
        printText(modem.console, m.dialOutcome == 'B' ? "\r\n\nBusy." : "\r\n\nNo answer.");
        printText(modem.console, "\r\n  Redial?  Yes, No, Continuous, Quiet continuous: \x07");
        const uint8_t answer = readKeyUpper(modem.console);
        newLine(modem.console);
        switch (answer) {
            case 'N': return Next::resetToPrompt();
            case 'Y': return std::nullopt;
            case 'Q': speakerOff(modem); [[fallthrough]];
            case 'C': m.continuousRedial = kOn; return std::nullopt;
            default: break;
        }
    }
}

// The entry from the CAL command line, or asked for under the library.
void takeEntry(Modem& modem) {
    if (entryCount(modem) >= kCommandWordLength) {
        const int count = entryCount(modem) - kCommandWordLength;
        std::array<uint8_t, kCommandCapacity> rest{};
        std::copy_n(entryText(modem) + kCommandWordLength, count, rest.begin());
        setEntry(modem, rest.data(), count);
        return;
    }
    newPage(modem.console);
    showDialDisplay(modem);
    printText(modem.console, kDialPrompt);
    readLine(modem.console, modem.work.commandBuffer.data());
}

bool isListSeparator(uint8_t c) { return c == kListToTerminal || c == kListWithBell; }

// A list is keys with a separator after each: "A/B/C", "A,B", "A/". A number that
// merely has a pause second ("9,1-23") is not one, so it is dialled as typed.
bool looksLikeDialList(const uint8_t* entry, int length) {
    for (int i = 1; i < length; i += 2)
        if (!isListSeparator(entry[i])) return false;
    return length >= 2;
}

void recogniseDialList(Modem& modem) {
    ModemState& m = modem;
    const int length = std::min<int>(m.entryLength, kDialListCapacity);
    if (!looksLikeDialList(entryText(modem), length)) return;
    const uint8_t separator = entryText(modem)[1];
    m.dialListToTerminal = separator == kListToTerminal ? kOn : 0;
    m.dialListIndex = 0xFF;  // the first step onwards makes it 1
    m.continuousRedial = kOn;
    m.dialListLength = static_cast<uint8_t>(length);
    std::copy_n(entryText(modem), m.dialListLength, m.dialList.begin());
}

// Yes hangs up and dials (nothing); anything else keeps the call and goes back to
// the prompt.
std::optional<Next> offerHangUp(Modem& modem) {
    printText(modem.console, "\r\nA call is up - hang up first?  (Y/N): \x07");
    const uint8_t answer = readKeyUpper(modem.console);
    newLine(modem.console);
    if (answer != 'Y') return Next::showPrompt();
    hangUp(modem);
    return std::nullopt;
}

}  // namespace

Next dialCommand(Modem& modem) {
    ModemState& m = modem;
    // A cable has no modem to take a dial: the far end would get the command as
    // text and the screen would wait for a result that never comes.
    if (m.direct) {
        printText(modem.console, "\r\n++ No modem on a direct line: nothing to dial ++\r\n\x07");
        return Next::resetToPrompt();
    }
    // A modem in a call takes a dial command as data for the remote.
    if (callIsUp(modem))
        if (auto kept = offerHangUp(modem)) return *kept;
    speakerOn(modem);
    m.continuousRedial = 0;
    m.dialListIndex = 0;
    m.dialListToTerminal = 0;
    m.dialAttempts = 0;
    takeEntry(modem);
    if (entryCount(modem) == 0) return plainEnd(modem);
    m.entryLength = entryCount(modem);
    recogniseDialList(modem);
    for (;;) {
        dialOnce(modem);
        if (auto next = awaitResult(modem)) return *next;
        swallowReplies(modem);
        if (auto next = askRedial(modem)) return *next;
        quietDelay(modem.serial, kRedialPauseUnits);
        printText(modem.console, "\r");
    }
}

}  // namespace vandro
