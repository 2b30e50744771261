// The installer's listing of an image: every field by name with its offset and value
// (flags as on/off, keys as CTL-x, texts quoted in the notation that `set` reads),
// then the dial templates, the phone library and the function-key table.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "config/config_block.h"

namespace vandro::patch {

std::string listImage(const ConfigBlock& block);

// One field, or one of the tables "DialMacros", "PhoneLibrary", "FunctionKeyTable";
// nothing when no field or table has that name.
std::optional<std::string> listPart(const ConfigBlock& block, std::string_view name);

}  // namespace vandro::patch
