/*
 * Converts between the bytes of a text and its typed form with backslash escapes.
 * parseTextNotation decodes from left to right and stops at the first bad escape, and quoteText
 * goes the other way. Both use kEscapes, so a new named escape added there works in both
 * directions.
 */
#include "config/text_notation.h"

#include <cstdio>

namespace vandro {
namespace {

struct NamedEscape {
    char letter;
    char byte;
};

// Letters and bytes must each be unique, because the loops do not stop at a match and would emit a
// duplicate twice. 'x' cannot be used, as it is handled before the table.
constexpr NamedEscape kEscapes[] = {
    {'r', '\r'}, {'n', '\n'}, {'t', '\t'},  {'e', '\x1B'}, {'a', '\a'},
    {'b', '\b'}, {'f', '\f'}, {'\\', '\\'}, {'"', '"'},
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> parseTextNotation(std::string_view notation, std::string& out) {
    // Earlier contents are lost even on failure, when `out` holds what was decoded before the bad
    // escape.
    out.clear();
    for (size_t i = 0; i < notation.size(); ++i) {
        const char c = notation[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == notation.size()) return std::string("a lone '\\' ends the text (write \\\\ for a backslash)");
        const char e = notation[i];
        if (e == 'x') {
            // A missing digit counts as a bad one, so "\x4" at the end is refused without reading
            // past it.
            const int high = i + 1 < notation.size() ? hexValue(notation[i + 1]) : -1;
            const int low = i + 2 < notation.size() ? hexValue(notation[i + 2]) : -1;
            if (high < 0 || low < 0) return std::string("\\x wants two hexadecimal digits");
            out += static_cast<char>(high * 16 + low);
            i += 2;
            continue;
        }
        bool known = false;
        for (const NamedEscape& n : kEscapes)
            if (n.letter == e) {
                out += n.byte;
                known = true;
            }
        if (!known)
            return "unknown escape '\\" + std::string(1, e) + "' (use \\r \\n \\t \\e \\a \\b \\f \\\\ \\\" or \\xNN)";
    }
    return std::nullopt;
}

std::string quoteText(std::string_view bytes) {
    std::string q = "\"";
    for (const char c : bytes) {
        bool named = false;
        // Names come before the printable test, since '"' and the backslash are printable yet need
        // escaping.
        for (const NamedEscape& n : kEscapes)
            if (n.byte == c) {
                q += '\\';
                q += n.letter;
                named = true;
            }
        if (named) continue;
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u <= 0x7E) {
            q += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            q += hex;
        }
    }
    return q + '"';
}

}  // namespace vandro
