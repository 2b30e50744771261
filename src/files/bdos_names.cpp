/*
 * Brings host file names and FCB name bytes into one blank-padded, upper-case form of eleven
 * bytes, and turns that form back into a host name. Both parsers use the same character test and
 * the same case fold, so names from either side can be compared byte for byte. A parser that meets
 * anything it cannot represent returns nothing instead of a shortened or altered name. No state is
 * kept and no file is touched.
 */
#include "files/bdos_names.h"

namespace vandro::bdos {

namespace {

// '?' is in the set, so readField has to let a pattern's wildcard through by itself. '.' is in it
// too, which is what refuses a second dot in a host name.
constexpr std::string_view kExcluded = "<>.,;:=?*[]|/\\";

uint8_t upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// Copies one host name part into a blank-padded field; false when it does not fit.
bool fillField(std::string_view part, uint8_t* field, int width) {
    if (part.size() > static_cast<size_t>(width)) return false;
    for (int i = 0; i < width; ++i) field[i] = ' ';
    for (size_t i = 0; i < part.size(); ++i) {
        const auto c = static_cast<uint8_t>(part[i]);
        if (!isNameCharacter(c)) return false;
        field[i] = upper(c);
    }
    return true;
}

// One FCB field: characters, then only blanks.
bool readField(const uint8_t* bytes, uint8_t* field, int width, Wildcards wildcards) {
    bool blankSeen = false;
    for (int i = 0; i < width; ++i) {
        // The attribute bit goes before any test, so 0xC1 reads as 'A'.
        const uint8_t c = bytes[i] & ~fcb::attributeBit;
        if (c == ' ') {
            blankSeen = true;
        } else {
            const bool patternWildcard = c == kWildcard && wildcards == Wildcards::allowed;
            // A blank may only be padding: "AB      " passes, while "A B     " fails at the 'B'.
            if (blankSeen || !(patternWildcard || isNameCharacter(c))) return false;
        }
        field[i] = upper(c);
    }
    return true;
}

}  // namespace

bool isNameCharacter(uint8_t c) {
    if (c <= ' ' || c >= 0x7F) return false;
    return kExcluded.find(static_cast<char>(c)) == std::string_view::npos;
}

std::optional<CpmName> cpmNameOfHost(std::string_view hostName) {
    const size_t dot = hostName.find('.');
    // Without a dot, find gives npos and substr takes the whole string as the name.
    std::string_view name = hostName.substr(0, dot);
    std::string_view type;
    if (dot != std::string_view::npos) {
        type = hostName.substr(dot + 1);
        // "NAME." would show as "NAME" and clash with the real "NAME".
        if (type.empty()) return std::nullopt;
    }
    if (name.empty()) return std::nullopt;
    CpmName result;
    if (!fillField(name, result.data(), fcb::nameLength)) return std::nullopt;
    // The split is at the first dot, so "A.B.C" arrives here with the type "B.C" and is refused
    // for its dot.
    if (!fillField(type, result.data() + fcb::nameLength, fcb::typeLength)) return std::nullopt;
    return result;
}

std::optional<CpmName> nameFromFcb(const uint8_t* nameBytes, Wildcards wildcards) {
    CpmName result;
    if ((nameBytes[0] & ~fcb::attributeBit) == ' ') return std::nullopt;
    if (!readField(nameBytes, result.data(), fcb::nameLength, wildcards)) return std::nullopt;
    if (!readField(nameBytes + fcb::nameLength, result.data() + fcb::nameLength, fcb::typeLength, wildcards))
        return std::nullopt;
    return result;
}

std::string hostNameOf(const CpmName& name) {
    std::string host;
    for (int i = 0; i < fcb::nameLength && name[i] != ' '; ++i) host += static_cast<char>(name[i]);
    // A blank first type byte means no type at all, so no dot is written and the result parses
    // back to the same name.
    if (name[fcb::nameLength] != ' ') {
        host += '.';
        for (int i = fcb::nameLength; i < fcb::nameTypeLength && name[i] != ' '; ++i)
            host += static_cast<char>(name[i]);
    }
    return host;
}

bool matches(const CpmName& pattern, const CpmName& name) {
    for (int i = 0; i < fcb::nameTypeLength; ++i) {
        if (pattern[i] != kWildcard && pattern[i] != name[i]) return false;
    }
    return true;
}

}  // namespace vandro::bdos
