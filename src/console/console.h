// The console layer: character output on its two paths, key input, the edited line
// input, fixed messages, numbers, the readable byte display and the page start.
// Every operation returns only when its console work is done.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/config_block.h"
#include "core/ascii.h"
#include "platform/host.h"

namespace vandro {

// The console the user sits at: the host's keyboard and screen, with the patch image's
// terminal sequences, sign-on text and clock speed.
struct Console {
    Console(Host& host, const ConfigBlock& cfg) : host(host), cfg(cfg) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    Host& host;
    const ConfigBlock& cfg;
};

// The two output paths are one here. The console runs raw, so there is no pause key
// to honour, and the break key arrives as a signal that the host's wait answers
// whichever path wrote last; both write the same bytes, gathered by the host.
void consoleOut(Console& console, uint8_t c);
inline void directOut(Console& console, uint8_t c) { consoleOut(console, c); }
void newLine(Console& console);
bool keyReady(Console& console);
// The key that keyReady saw. Unless `highBytesAreKeys` (an 8-bit terminal sending
// what is typed) a byte with bit 7 set is no key: stripped of it, a UTF-8 character
// would turn into other keys (C4 8E into 'D' and CTL-N, a disconnect). It is dropped
// with the rest of its character, and the console's bell says so; nothing is
// returned then.
std::optional<uint8_t> takeTypedKey(Console& console, bool highBytesAreKeys);
// The next key, never one with bit 7 set (see takeTypedKey) and never NUL.
uint8_t readKey(Console& console);
uint8_t readKeyUpper(Console& console);
inline uint8_t toUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 0x20 : c; }

// Prints the bytes before the first NUL (all of them when there is none).
void printText(Console& console, std::string_view text);
void printCtlKey(Console& console, uint8_t key, std::string_view text);
// Prints the bytes before the first '$'.
void printDollarText(Console& console, std::string_view text);
void printDecimal(Console& console, uint16_t value);
// Decimal without leading zeros, for figures wider than 16 bits (free space).
void printUnsigned(Console& console, uint64_t value);
void printHexByte(Console& console, uint8_t value);
void printHexWord(Console& console, uint16_t value);
void showByte(Console& console, uint8_t b);
void newPage(Console& console);
// Keys typed and not yet read are taken and echoed (the way out shows what was typed).
void echoWaitingKeys(Console& console);

// Line buffer: byte 0 capacity, byte 1 count, then the text.
void readLine(Console& console, uint8_t* buffer);
bool matchKeyword(const uint8_t* token, std::string_view keyword);

void copyBytes(const uint8_t* source, uint8_t* destination, int count);
inline void copyRecord(const uint8_t* source, uint8_t* destination) { copyBytes(source, destination, 128); }
uint16_t scaleByClock(const Console& console, uint16_t count);

// The terminal control sequences and sign-on text of the patch image.
void clearScreen(Console& console);
void clearToEnd(Console& console);
void printSignOn(Console& console);

// Console input with echo (function 1): waits for a key, echoes it.
uint8_t consoleInputWithEcho(Console& console);

}  // namespace vandro
