// How the installer writes the bytes of a text on a command line and shows them back:
// printable ASCII as itself, control and other bytes as escapes. What `quoteText`
// prints, `parseTextNotation` reads back to the same bytes.
//
// Escapes: \r CR, \n LF, \t TAB, \e ESC, \a BEL, \b BS, \f FF, \\ backslash,
// \" double quote, \xNN the byte with hexadecimal value NN (exactly two digits).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vandro {

// Turns `notation` into bytes in `out`; returns a message for a bad escape.
std::optional<std::string> parseTextNotation(std::string_view notation, std::string& out);

// The bytes in double quotes, every byte outside 0x20-0x7E (and '"', '\') escaped.
std::string quoteText(std::string_view bytes);

}  // namespace vandro
