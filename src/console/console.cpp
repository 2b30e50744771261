/*
 * Carries console output, key input and line editing between the program and the Host, using the
 * patch image for terminal sequences and clock speed. Input passes through layers: takeTypedKey
 * drops bytes that are no key, waitForAnyKey repeats until one arrives, readKey also skips NUL,
 * and readLine builds an edited line from the result. Output ends in the host's consoleWrite. The
 * functions keep no state between calls; a line being edited lives in the caller's buffer.
 */
#include "console/console.h"

#include "core/line_buffer.h"
#include "core/loop_entry.h"

namespace vandro {

void consoleOut(Console& console, uint8_t c) { console.host.consoleWrite(c); }

void newLine(Console& console) {
    directOut(console, CR);
    directOut(console, LF);
}

bool keyReady(Console& console) { return console.host.keyReady(); }

namespace {

// The bytes that follow a UTF-8 lead byte in its character; 0 for any other byte.
int continuationBytes(uint8_t lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 3;
    // 0xF8-0xFF get past the first test and must yield 0 here, as do the continuation bytes
    // 0x80-0xBF on the next line.
    if (lead >= 0xE0) return lead <= 0xEF ? 2 : 0;
    return lead >= 0xC0 ? 1 : 0;
}

// Waits for any typed byte (zero included). At the end of a console that is not a
// terminal no key will ever come: the program ends through its exit sequence.
uint8_t waitForAnyKey(Console& console) {
    for (;;) {
        // Waiting keys are taken before the end of input is tested, so what was typed ahead is
        // still used when the keyboard closes.
        if (console.host.keyReady())
            if (const auto k = takeTypedKey(console, false)) return *k;
        if (console.host.keyboardEnded()) abandon(Next::exitProgram());
        console.host.waitUntil(kForever, kWaitKey);
    }
}

}  // namespace

std::optional<uint8_t> takeTypedKey(Console& console, bool highBytesAreKeys) {
    // Call only when keyReady has reported a key.
    uint8_t k = console.host.takeKey();
    if (k < 0x80 || highBytesAreKeys) return k;
    // The rest of a character comes in the same read as its lead byte.
    for (;;) {
        consoleOut(console, BEL);
        bool brokenOff = false;
        for (int more = continuationBytes(k); more > 0 && console.host.keyReady(); --more) {
            k = console.host.takeKey();
            // Continuation bytes have the form 10xxxxxx. C4 8E is dropped whole, while in C4 41
            // the second byte does not belong and is returned as 'A'. If the stray byte is itself
            // 0x80 or above, the outer loop treats it as the next character and rings again.
            if ((k & 0xC0) != 0x80) {
                brokenOff = true;
                break;
            }
        }
        if (!brokenOff) return std::nullopt;
        // A key of its own after a character cut short; or the next character.
        if (k < 0x80) return k;
    }
}

uint8_t readKey(Console& console) {
    for (;;) {
        const uint8_t k = waitForAnyKey(console);
        if (k != 0) return k;
    }
}

uint8_t readKeyUpper(Console& console) {
    const uint8_t k = toUpper(readKey(console));
    directOut(console, k);
    return k;
}

uint8_t consoleInputWithEcho(Console& console) {
    // Unlike readKey, this can return NUL.
    const uint8_t k = waitForAnyKey(console) & 0x7F;
    consoleOut(console, k);
    return k;
}

void printText(Console& console, std::string_view text) {
    for (char c : text) {
        if (c == '\0') break;
        consoleOut(console, static_cast<uint8_t>(c));
    }
}

void printCtlKey(Console& console, uint8_t key, std::string_view text) {
    printText(console, "CTL-");
    // Turns a control code into its letter, 0x0E into 'N'; the result is right only for codes
    // 0x00-0x1F.
    directOut(console, static_cast<uint8_t>(key + 0x40));
    printText(console, text);
}

// A NUL does not end this text, unlike in printText.
void printDollarText(Console& console, std::string_view text) {
    for (char c : text) {
        if (c == '$') break;
        console.host.consoleWrite(static_cast<uint8_t>(c));
    }
}

void printDecimal(Console& console, uint16_t value) { printUnsigned(console, value); }

void printUnsigned(Console& console, uint64_t value) {
    // The largest 64-bit value has exactly 20 digits. They are produced lowest first and printed
    // backwards; the loop body runs once even for 0, which prints "0".
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) consoleOut(console, static_cast<uint8_t>(digits[--n]));
}

void printHexByte(Console& console, uint8_t value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    consoleOut(console, static_cast<uint8_t>(kHex[value >> 4]));
    consoleOut(console, static_cast<uint8_t>(kHex[value & 0x0F]));
}

void printHexWord(Console& console, uint16_t value) {
    printHexByte(console, static_cast<uint8_t>(value >> 8));
    printHexByte(console, static_cast<uint8_t>(value & 0xFF));
}

void showByte(Console& console, uint8_t b) {
    // Line ends, TAB and printable ASCII pass unchanged; anything else appears as hex, so ESC
    // shows as (1B) and cannot steer the terminal.
    if (b == LF || b == CR || b == 0x09 || (b >= 0x20 && b <= 0x7E)) {
        consoleOut(console, b);
        return;
    }
    consoleOut(console, '(');
    printHexByte(console, b);
    consoleOut(console, ')');
}

void newPage(Console& console) {
    if (console.cfg.clearScreenOk()) {
        clearScreen(console);
        return;
    }
    directOut(console, CR);
    for (int i = 0; i < 12; ++i) directOut(console, LF);
}

void echoWaitingKeys(Console& console) {
    while (keyReady(console)) consoleInputWithEcho(console);
}

namespace {

void echoStored(Console& console, const uint8_t* text, int count) {
    for (int i = 0; i < count; ++i) directOut(console, text[i]);
}

}  // namespace

void readLine(Console& console, uint8_t* buffer) {
    const int capacity = lineCapacity(buffer);
    // A reference into the buffer, so the stored count is current at every return.
    uint8_t& count = lineCount(buffer);
    uint8_t* text = lineText(buffer);
    auto clear = [&] {
        // The whole capacity is blanked, so the bytes after the typed text are spaces and not
        // remains of an earlier line.
        for (int i = 0; i < capacity; ++i) text[i] = ' ';
        count = 0;
    };
    clear();
    for (;;) {
        const uint8_t k = toUpper(readKey(console));
        if (k == CR) {
            newLine(console);
            return;
        }
        if (k == BS || k == DEL) {
            if (count > 0) {
                text[--count] = ' ';
                directOut(console, BS);
                directOut(console, ' ');
                directOut(console, BS);
            }
            continue;
        }
        if (k == CTL_U) {
            directOut(console, '#');
            newLine(console);
            clear();
            continue;
        }
        if (k == CTL_R) {
            directOut(console, '#');
            newLine(console);
            echoStored(console, text, count);
            continue;
        }
        // Tested after the editing keys, so a full line can still be ended, corrected or cleared.
        if (count == capacity) {
            directOut(console, BEL);
            continue;
        }
        text[count++] = k;
        // CTL-E ends the line like CR but is stored and counted, which lets the caller tell the
        // two apart.
        if (k == CTL_E) {
            newLine(console);
            return;
        }
        if (k >= 0x20) directOut(console, k);
    }
}

// Compares only the keyword's length, so "DIRX" matches "DIR" and an empty keyword matches
// anything. The token must have that many readable bytes.
bool matchKeyword(const uint8_t* token, std::string_view keyword) {
    for (size_t i = 0; i < keyword.size(); ++i)
        if (token[i] != static_cast<uint8_t>(keyword[i])) return false;
    return true;
}

void copyBytes(const uint8_t* source, uint8_t* destination, int count) {
    // A count of 0 means 256 bytes, not none.
    if (count == 0) count = 256;
    for (int i = 0; i < count; ++i) destination[i] = source[i];
}

uint16_t scaleByClock(const Console& console, uint16_t count) {
    // count added to itself clockSpeed times; clockSpeed 0 makes 256 additions.
    const unsigned additions = console.cfg.clockSpeed() == 0 ? 256u : console.cfg.clockSpeed();
    // The starting count plus its additions: at clock speed 40, 10 becomes 410. Only the low 16
    // bits are kept, so 2000 gives 82000 - 65536 = 16464.
    return static_cast<uint16_t>(count * (additions + 1u));
}

void clearScreen(Console& console) { printText(console, console.cfg.clearScreenSequence()); }
void clearToEnd(Console& console) { printText(console, console.cfg.clearToEndSequence()); }
void printSignOn(Console& console) { printText(console, console.cfg.signOnText()); }

}  // namespace vandro
