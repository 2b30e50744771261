// Edits of a patch image by field name, as the installer makes them. Each edit takes
// its value as typed (numbers, on/off, CTL-x, texts with escapes), checks it against
// what the program relies on, and changes the block only when the value is accepted;
// otherwise it returns a message that names the field and leaves the block as it was.
// The caller checks the whole image with validateImage before storing it.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_block.h"
#include "config/field_table.h"

namespace vandro {

inline constexpr int kFunctionKeys = 10;
inline constexpr int kDialMacroLength = kDialMacroSize - 1;  // 23 characters and a '$'

// Any field of the field table. Flags take on/off or a byte; numbers decimal or 0xNN;
// keys CTL-x, ^x or a code; characters a single character, CTL-x, ^x or 0xNN;
// logonPointer an offset; texts the notation of text_notation.h. A log-on text longer
// than its 13-byte field is moved to the unused stretch after it (see field_table.h)
// and logonPointer follows it.
std::optional<std::string> setField(ConfigBlock& block, const FieldInfo& field, std::string_view value);

// Phone library entry for `key` (A-Z, 0-9): "K=", the name from the left, the number
// ending at the entry's last byte, '.' between them.
std::optional<std::string> setLibraryEntry(ConfigBlock& block, std::string_view key, std::string_view name,
                                           std::string_view number);

// Function key `digit` (0-9) sends `text` (notation); the table is rebuilt in order.
std::optional<std::string> setFunctionKey(ConfigBlock& block, std::string_view digit, std::string_view text);

// Dial template `which` ("1" or "<" for the first, "2" or ">" for the second).
std::optional<std::string> setDialMacro(ConfigBlock& block, std::string_view which, std::string_view text);

// The ten function-key texts in key order and the table bytes they take, or nothing
// when the table does not hold ten well-formed entries.
struct FunctionKeyEntries {
    std::array<std::string, kFunctionKeys> texts;
    int bytesUsed = 0;
};
std::optional<FunctionKeyEntries> readFunctionKeys(const ConfigBlock& block);

}  // namespace vandro
