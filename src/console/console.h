// The console layer: character output on its two paths, key input, the edited line
// input, fixed messages, numbers, the readable byte display and the page start.
// Every operation returns only when its console work is done.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/ascii.h"

namespace vandro {

struct Program;

// The two output paths are one here. The console runs raw, so there is no pause key
// to honour, and the break key arrives as a signal that the host's wait answers
// whichever path wrote last; both write the same bytes, gathered by the host.
void consoleOut(Program& p, uint8_t c);
inline void directOut(Program& p, uint8_t c) { consoleOut(p, c); }
void newLine(Program& p);
bool keyReady(Program& p);
// The key that keyReady saw. Unless `highBytesAreKeys` (an 8-bit terminal sending
// what is typed) a byte with bit 7 set is no key: stripped of it, a UTF-8 character
// would turn into other keys (C4 8E into 'D' and CTL-N, a disconnect). It is dropped
// with the rest of its character, and the console's bell says so; nothing is
// returned then.
std::optional<uint8_t> takeTypedKey(Program& p, bool highBytesAreKeys);
// The next key, never one with bit 7 set (see takeTypedKey) and never NUL.
uint8_t readKey(Program& p);
uint8_t readKeyUpper(Program& p);
inline uint8_t toUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 0x20 : c; }

// Prints the bytes before the first NUL (all of them when there is none).
void printText(Program& p, std::string_view text);
void printUnlessQuiet(Program& p, std::string_view text);
void printCtlKey(Program& p, uint8_t key, std::string_view text);
// Prints the bytes before the first '$'.
void printDollarText(Program& p, std::string_view text);
void printDecimal(Program& p, uint16_t value);
// Decimal without leading zeros, for figures wider than 16 bits (free space).
void printUnsigned(Program& p, uint64_t value);
void printHexByte(Program& p, uint8_t value);
void printHexWord(Program& p, uint16_t value);
void showByte(Program& p, uint8_t b);
void newPage(Program& p);
void flushKeyboard(Program& p);

// Line buffer: byte 0 capacity, byte 1 count, then the text.
void readLine(Program& p, uint8_t* buffer);
bool matchKeyword(const uint8_t* token, std::string_view keyword);

void copyBytes(const uint8_t* source, uint8_t* destination, int count);
inline void copyRecord(const uint8_t* source, uint8_t* destination) { copyBytes(source, destination, 128); }
uint16_t scaleByClock(const Program& p, uint16_t count);

// The terminal control sequences and sign-on text of the patch image.
void clearScreen(Program& p);
void clearToEnd(Program& p);
void printSignOn(Program& p);

// Console input with echo (function 1): waits for a key, echoes it.
uint8_t consoleInputWithEcho(Program& p);

}  // namespace vandro
