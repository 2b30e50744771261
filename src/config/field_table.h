// Every named field of the patch image with its offset, its kind and the values the
// program can live with. The installer lists and edits fields through this table, and
// the image check reads the same ranges, so the two never disagree.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/config_block.h"

namespace vandro {

enum class FieldKind : uint8_t {
    flag,       // 0x00 off, anything else on
    number,     // an unsigned byte within [low, high]
    key,        // a control-character code 0x00-0x1F, shown as CTL-x
    character,  // a character byte within [low, high]
    pointer,    // a 16-bit little-endian image offset (logonPointer)
    text,       // a NUL-terminated text in a fixed field of `capacity` bytes
    logonText,  // the NUL-terminated text that logonPointer addresses
};

struct FieldInfo {
    std::string_view name;
    uint16_t offset;
    FieldKind kind;
    uint16_t low = 0;
    uint16_t high = 0xFF;
    int capacity = 0;          // text: bytes including the NUL
    bool inModemText = false;  // goes out inside a '$'-ended modem text
};

// The fields in offset order.
std::span<const FieldInfo> fieldTable();
// A field by name (case does not matter; "logonText" names logonMessage).
const FieldInfo* findField(std::string_view name);

// Field and table names are matched without regard to case.
bool sameName(std::string_view a, std::string_view b);

// The log-on text: the shipped 13-byte field, and the unused stretch of the image
// after it (up to the dial templates) that holds a text too long for that field.
inline constexpr uint16_t kLogonFieldSize = 13;
inline constexpr uint16_t kLogonOverflowStart = offset::logonMessage + kLogonFieldSize;  // 0x0209
inline constexpr uint16_t kLogonOverflowEnd = offset::dialMacros;                        // 0x0A50
inline constexpr int kLogonTextMax = kLogonOverflowEnd - kLogonOverflowStart - 1;        // 2,118

// The key of each phone library entry, by position.
inline constexpr std::string_view kLibraryKeys = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Checks one byte-sized field of an image (flag, number, key, character) against
// its range; the message names the field.
std::optional<std::string> checkFieldValue(const FieldInfo& field, uint8_t value);

}  // namespace vandro
