/*
 * Describes the named fields of the patch image in one constant table and tests single bytes
 * against it. Small builder functions fill in the rows of the common kinds, and rows with bounds
 * of their own are written out in full. Lookup by name and the value check both work from these
 * rows, so changing a row's range changes what checkFieldValue accepts without touching its code.
 */
#include "config/field_table.h"

#include <array>
#include <cstdio>

namespace vandro {
namespace {

using K = FieldKind;

// Keeps the default range 0-0xFF, since any byte is a valid flag.
constexpr FieldInfo flag(std::string_view name, uint16_t off) { return {name, off, K::flag}; }
// The low bound is 0, which an unsigned byte cannot go below, so the check tests only the high
// one.
constexpr FieldInfo key(std::string_view name, uint16_t off) { return {name, off, K::key, 0x00, 0x1F}; }
constexpr FieldInfo number(std::string_view name, uint16_t off, uint16_t low, uint16_t high) {
    return {name, off, K::number, low, high};
}
// capacity includes the NUL, so the longest text is one byte shorter. The 0-0xFF range is not
// tested by checkFieldValue.
constexpr FieldInfo text(std::string_view name, uint16_t off, int capacity) {
    return {name, off, K::text, 0, 0xFF, capacity};
}

// The array takes its length from the rows, so adding one needs no count. A new row must go in at
// its offset's place, because fieldTable promises that order.
constexpr std::array kFields = {
    flag("modemBoard", offset::modemBoard),
    flag("smartModem", offset::smartModem),
    // The letter after "ATD": it travels inside the dial command's '$'-ended text.
    FieldInfo{"dialMethod", offset::dialMethod, K::character, 0x21, 0x7E, 0, true},
    number("clockSpeed", offset::clockSpeed, 0, 255),
    // An index into the speed tables of the time-to-send estimate.
    number("modemSpeedIndex", offset::modemSpeedIndex, 0, 9),
    number("charDelay", offset::charDelay, 0, 9),
    number("lineDelay", offset::lineDelay, 0, 9),
    number("dirColumns", offset::dirColumns, 0, 255),
    flag("setBaudAllowed", offset::setBaudAllowed),
    flag("clearScreenOk", offset::clearScreenOk),
    flag("autoAbortOnErrors", offset::autoAbortOnErrors),
    flag("backupOnReceive", offset::backupOnReceive),
    flag("crcMode", offset::crcMode),
    flag("allowToggleCrc", offset::allowToggleCrc),
    flag("backspaceToRubout", offset::backspaceToRubout),
    flag("allowToggleBackspace", offset::allowToggleBackspace),
    flag("lfAfterCr", offset::lfAfterCr),
    flag("allowToggleLf", offset::allowToggleLf),
    flag("logonAllowed", offset::logonAllowed),
    flag("exitFlag", offset::exitFlag),
    flag("localNeedsPrefix", offset::localNeedsPrefix),
    flag("allowToggleLocal", offset::allowToggleLocal),
    flag("printerAllowed", offset::printerAllowed),
    flag("xoffTesting", offset::xoffTesting),
    flag("xonWait", offset::xonWait),
    flag("allowToggleXoff", offset::allowToggleXoff),
    flag("hideControlChars", offset::hideControlChars),
    key("breakKey", offset::breakKey),
    key("disconnectKey", offset::disconnectKey),
    key("logonKey", offset::logonKey),
    key("printerKey", offset::printerKey),
    key("captureStopKey", offset::captureStopKey),
    key("asciiSendKey", offset::asciiSendKey),
    key("captureStartKey", offset::captureStartKey),
    key("localPrefixKey", offset::localPrefixKey),
    key("baudChangeKey", offset::baudChangeKey),
    FieldInfo{"logonPointer", offset::logonPointer, K::pointer, kImageBase, kImageEnd - 1},
    text("clearToEndSequence", offset::clearToEndSequence, kClearToEndCapacity),
    text("clearScreenSequence", offset::clearScreenSequence, kClearScreenCapacity),
    text("signOnText", offset::signOnText, kSignOnCapacity),
    FieldInfo{"logonMessage", offset::logonMessage, K::logonText, 0, 0xFF, kLogonTextMax + 1},
    flag("showHexCounts", offset::showHexCounts),
    number("transferBufferRecords", offset::transferBufferRecords, 1, 128),
    // Any byte: the prompt uses it with bit 7 cleared, terminal mode as stored.
    FieldInfo{"functionKeyIntercept", offset::functionKeyIntercept, K::character, 0x00, 0xFF},
};

std::string hexByte(uint8_t v) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", v);
    return s;
}

}  // namespace

// The span points at constant data that lasts for the whole run, so callers may keep it or
// pointers into it.
std::span<const FieldInfo> fieldTable() { return kFields; }

// Folds only the ASCII letters, whatever the locale; other bytes must match exactly.
bool sameName(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    // Equal length is also what lets the loop index b by a's size.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

const FieldInfo* findField(std::string_view name) {
    // The alias is swapped before the search because the table has no row of that name. It is
    // matched without regard to case too, so "LOGONTEXT" works.
    if (sameName(name, "logonText")) name = "logonMessage";
    for (const FieldInfo& f : kFields)
        if (sameName(f.name, name)) return &f;
    // An unknown name gives null, which the caller must test for.
    return nullptr;
}

// Flags, pointers and both text kinds fall to the default case and accept any byte; nullopt means
// the value is accepted.
std::optional<std::string> checkFieldValue(const FieldInfo& field, uint8_t value) {
    const std::string name(field.name);
    switch (field.kind) {
        case FieldKind::number:
            // Both bounds are allowed values: transferBufferRecords takes 1 and 128, while 0 gives
            // "transferBufferRecords: 0 is outside 1-128".
            if (value < field.low || value > field.high)
                return name + ": " + std::to_string(value) + " is outside " + std::to_string(field.low) + "-" +
                       std::to_string(field.high);
            break;
        case FieldKind::key:
            if (value > field.high)
                return name + ": " + hexByte(value) + " is not a control-character code (0x00-0x1F)";
            break;
        case FieldKind::character:
            // '$' is 0x24, inside dialMethod's range of 0x21-0x7E, so the range test alone would
            // let it through.
            if (field.inModemText && value == '$') return name + ": '$' would end the modem text it is sent in";
            // For dialMethod a blank (0x20) fails here, one below the low bound.
            // functionKeyIntercept spans 0x00-0xFF and so cannot fail.
            if (value < field.low || value > field.high)
                return name + ": " + hexByte(value) + " is not a printable character";
            break;
        default: break;
    }
    return std::nullopt;
}

}  // namespace vandro
