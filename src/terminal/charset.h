// Line bytes on a screen of today, for the terminal options added to the classic
// 7-bit terminal: --8bit passes bytes as they are (a host speaking UTF-8 or ANSI),
// --charset cp437 shows the PC character set's upper half (accents, box drawing,
// blocks) as the UTF-8 characters it stands for, and turns typed UTF-8 back into it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/terminal_state.h"

namespace vandro {

// The charset a --charset value names (in any case); nothing for an unknown name.
std::optional<LineCharset> lineCharsetNamed(std::string_view name);

// The UTF-8 form of a CP437 byte from 0x80 up, written to `out`; returns its length.
size_t cp437ToUtf8(uint8_t byte, uint8_t out[3]);
// The CP437 byte from 0x80 up that shows the code point; nothing when none does.
std::optional<uint8_t> cp437FromCodePoint(char32_t codePoint);

}  // namespace vandro
