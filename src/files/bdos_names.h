// File names between FCBs and host directories: which host names a drive shows
// (8.3 in the CP/M file-name set), how an FCB's name and type bytes become a name
// (bit 7 is an attribute, lower case folds to upper case, '?' only in patterns),
// the host name a new file gets, and pattern matching.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/fcb.h"

namespace vandro::bdos {

inline constexpr uint8_t kWildcard = '?';

// Eleven bytes, upper case, blank padded, never an attribute bit; a pattern may
// hold '?'.
using CpmName = std::array<uint8_t, fcb::nameTypeLength>;

enum class Wildcards { refused, allowed };

// A character that may stand in a file name (letters of either case included).
bool isNameCharacter(uint8_t c);

// The name a host file is shown under, or nothing when the host name does not fit
// 8.3 in the CP/M set (dot files, long names, spaces, several dots, bytes >= 0x80).
std::optional<CpmName> cpmNameOfHost(std::string_view hostName);

// The name in FCB bytes 1-11 (pass fcb + 1), or nothing when it is not a plain
// CP/M name: a blank first character, a blank inside a field, or any character
// outside the set. Nothing that fails here is ever turned into a host path.
std::optional<CpmName> nameFromFcb(const uint8_t* nameBytes, Wildcards wildcards);

// "NAME.TYP", or "NAME" for a blank type; only for names without '?'.
std::string hostNameOf(const CpmName& name);

bool matches(const CpmName& pattern, const CpmName& name);

}  // namespace vandro::bdos
