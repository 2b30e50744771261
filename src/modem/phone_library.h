// The 36-entry phone library of the patch image: look-up by key, the dial display
// CAL shows before its prompt, and NUM, the listing for systems without a dialling
// modem.
#pragma once
#include <optional>
#include <string_view>

#include "core/loop_entry.h"

namespace vandro {

struct Modem;

// The 34 bytes of the entry a key selects ('A'-'Z' entries 0-25, '0'-'9' 26-35),
// or nothing when the key is refused or an earlier entry ends the library.
std::optional<std::string_view> findLibraryEntry(const Modem& modem, char key);
// CR LF LF, then 18 lines of two whole entries side by side.
void showDialDisplay(Modem& modem);
// NUM: the names and numbers without their keys, then the prompt.
[[nodiscard]] Next numCommand(Modem& modem);

}  // namespace vandro
