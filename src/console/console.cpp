#include "console/console.h"

#include "core/loop_entry.h"
#include "core/options.h"
#include "core/program.h"

namespace vandro {

void consoleOut(Program& p, uint8_t c) { p.host.consoleWrite(c); }

void newLine(Program& p) {
    directOut(p, CR);
    directOut(p, LF);
}

bool keyReady(Program& p) { return p.host.keyReady(); }

namespace {

// The bytes that follow a UTF-8 lead byte in its character; 0 for any other byte.
int continuationBytes(uint8_t lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 3;
    if (lead >= 0xE0) return lead <= 0xEF ? 2 : 0;
    return lead >= 0xC0 ? 1 : 0;
}

// Waits for any typed byte (zero included). At the end of a console that is not a
// terminal no key will ever come: the program ends through its exit sequence.
uint8_t waitForAnyKey(Program& p) {
    for (;;) {
        if (p.host.keyReady())
            if (const auto k = takeTypedKey(p, false)) return *k;
        if (p.host.keyboardEnded()) exitProgram(p);
        p.host.waitUntil(kForever, kWaitKey);
    }
}

}  // namespace

std::optional<uint8_t> takeTypedKey(Program& p, bool highBytesAreKeys) {
    uint8_t k = p.host.takeKey();
    if (k < 0x80 || highBytesAreKeys) return k;
    // The rest of a character comes in the same read as its lead byte.
    for (;;) {
        consoleOut(p, BEL);
        bool brokenOff = false;
        for (int more = continuationBytes(k); more > 0 && p.host.keyReady(); --more) {
            k = p.host.takeKey();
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

uint8_t readKey(Program& p) {
    for (;;) {
        const uint8_t k = waitForAnyKey(p);
        if (k != 0) return k;
    }
}

uint8_t readKeyUpper(Program& p) {
    const uint8_t k = toUpper(readKey(p));
    directOut(p, k);
    return k;
}

uint8_t consoleInputWithEcho(Program& p) {
    const uint8_t k = waitForAnyKey(p) & 0x7F;
    consoleOut(p, k);
    return k;
}

void printText(Program& p, std::string_view text) {
    for (char c : text) {
        if (c == '\0') break;
        consoleOut(p, static_cast<uint8_t>(c));
    }
}

void printUnlessQuiet(Program& p, std::string_view text) {
    if (!optionGiven(p, 'Q')) printText(p, text);
}

void printCtlKey(Program& p, uint8_t key, std::string_view text) {
    printText(p, "CTL-");
    directOut(p, static_cast<uint8_t>(key + 0x40));
    printText(p, text);
}

void printDollarText(Program& p, std::string_view text) {
    for (char c : text) {
        if (c == '$') break;
        p.host.consoleWrite(static_cast<uint8_t>(c));
    }
}

void printDecimal(Program& p, uint16_t value) { printUnsigned(p, value); }

void printUnsigned(Program& p, uint64_t value) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) consoleOut(p, static_cast<uint8_t>(digits[--n]));
}

void printHexByte(Program& p, uint8_t value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    consoleOut(p, static_cast<uint8_t>(kHex[value >> 4]));
    consoleOut(p, static_cast<uint8_t>(kHex[value & 0x0F]));
}

void printHexWord(Program& p, uint16_t value) {
    printHexByte(p, static_cast<uint8_t>(value >> 8));
    printHexByte(p, static_cast<uint8_t>(value & 0xFF));
}

void showByte(Program& p, uint8_t b) {
    if (b == LF || b == CR || b == 0x09 || (b >= 0x20 && b <= 0x7E)) {
        consoleOut(p, b);
        return;
    }
    consoleOut(p, '(');
    printHexByte(p, b);
    consoleOut(p, ')');
}

void newPage(Program& p) {
    if (p.cfg.clearScreenOk()) {
        clearScreen(p);
        return;
    }
    directOut(p, CR);
    for (int i = 0; i < 12; ++i) directOut(p, LF);
}

void flushKeyboard(Program& p) {
    while (keyReady(p)) consoleInputWithEcho(p);
}

namespace {

void echoStored(Program& p, const uint8_t* text, int count) {
    for (int i = 0; i < count; ++i) directOut(p, text[i]);
}

}  // namespace

void readLine(Program& p, uint8_t* buffer) {
    const int capacity = lineCapacity(buffer);
    uint8_t& count = lineCount(buffer);
    uint8_t* text = lineText(buffer);
    auto clear = [&] {
        for (int i = 0; i < capacity; ++i) text[i] = ' ';
        count = 0;
    };
    clear();
    for (;;) {
        const uint8_t k = toUpper(readKey(p));
        if (k == CR) {
            newLine(p);
            return;
        }
        if (k == BS || k == DEL) {
            if (count > 0) {
                text[--count] = ' ';
                directOut(p, BS);
                directOut(p, ' ');
                directOut(p, BS);
            }
            continue;
        }
        if (k == CTL_U) {
            directOut(p, '#');
            newLine(p);
            clear();
            continue;
        }
        if (k == CTL_R) {
            directOut(p, '#');
            newLine(p);
            echoStored(p, text, count);
            continue;
        }
        if (count == capacity) {
            directOut(p, BEL);
            continue;
        }
        text[count++] = k;
        if (k == CTL_E) {
            newLine(p);
            return;
        }
        if (k >= 0x20) directOut(p, k);
    }
}

bool matchKeyword(const uint8_t* token, std::string_view keyword) {
    for (size_t i = 0; i < keyword.size(); ++i)
        if (token[i] != static_cast<uint8_t>(keyword[i])) return false;
    return true;
}

void copyBytes(const uint8_t* source, uint8_t* destination, int count) {
    if (count == 0) count = 256;
    for (int i = 0; i < count; ++i) destination[i] = source[i];
}

uint16_t scaleByClock(const Program& p, uint16_t count) {
    // count added to itself clockSpeed times; clockSpeed 0 makes 256 additions.
    const unsigned additions = p.cfg.clockSpeed() == 0 ? 256u : p.cfg.clockSpeed();
    return static_cast<uint16_t>(count * (additions + 1u));
}

void clearScreen(Program& p) { printText(p, p.cfg.clearScreenSequence()); }
void clearToEnd(Program& p) { printText(p, p.cfg.clearToEndSequence()); }
void printSignOn(Program& p) { printText(p, p.cfg.signOnText()); }

}  // namespace vandro
