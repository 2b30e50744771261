/*
 * Turns a ConfigBlock into text, one line per field or table entry, without changing the block.
 * Plain fields are chosen by offset range and formatted by kind, while the dial templates, phone
 * library and function keys have their own walkers because they are tables of entries. All of them
 * build their rows through one helper, which keeps the columns aligned. Damaged images are
 * expected: a missing terminator, a stray pointer or an unreadable key table is shown as a remark
 * in the listing instead of ending it.
 */
#include "image_listing.h"

#include <cstdio>

#include "config/field_table.h"
#include "config/image_edits.h"
#include "config/text_notation.h"

namespace vandro::patch {
namespace {

// The pattern must take exactly one unsigned value; output beyond 31 characters is cut.
std::string format(const char* pattern, unsigned a) {
    char s[32];
    std::snprintf(s, sizeof s, pattern, a);
    return s;
}

std::string hexByte(uint8_t v) { return format("0x%02X", v); }

// Meant for values below 0x20: 0x0D + 0x40 is 0x4D, giving CTL-M, and 0 gives CTL-@.
std::string controlName(uint8_t v) { return std::string("CTL-") + static_cast<char>(v + 0x40); }

std::string line(uint16_t off, std::string_view name, const std::string& value) {
    char head[48];
    // The name is a view that need not end in a NUL, so its length is passed as the precision.
    // Names are padded to 22 columns, which makes a 33-character head. The value is appended
    // outside the buffer and so may have any length.
    std::snprintf(head, sizeof head, "  0x%04X  %-22.*s ", off, static_cast<int>(name.size()), name.data());
    return head + value + "\n";
}

std::string byteValue(const FieldInfo& f, uint8_t v) {
    switch (f.kind) {
        case FieldKind::flag: return (v ? "on  (" : "off (") + hexByte(v) + ")";
        case FieldKind::number: return std::to_string(v) + " (" + hexByte(v) + ")";
        // A key is expected to be a control character; any other value shows as ? with its hex, so
        // 0x41 reads "? (0x41)".
        case FieldKind::key: return (v < 0x20 ? controlName(v) : std::string("?")) + " (" + hexByte(v) + ")";
        default: break;
    }
    // The remaining kinds are shown as a character: 0x41 becomes 'A' (0x41), while 0x7F and above
    // have hex only.
    if (v < 0x20) return controlName(v) + " (" + hexByte(v) + ")";
    if (v < 0x7F) return std::string("'") + static_cast<char>(v) + "' (" + hexByte(v) + ")";
    return hexByte(v);
}

// The bytes of a fixed text field before its NUL (all of them when it has none).
std::string_view fixedText(const ConfigBlock& b, const FieldInfo& f) {
    const char* start = reinterpret_cast<const char*>(b.ptr(f.offset));
    size_t n = 0;
    while (n < static_cast<size_t>(f.capacity) && start[n] != '\0') ++n;
    return {start, n};
}

std::string fieldLine(const ConfigBlock& b, const FieldInfo& f) {
    switch (f.kind) {
        case FieldKind::pointer: return line(f.offset, f.name, format("0x%04X", b.logonPointer()));
        case FieldKind::text: {
            const std::string_view t = fixedText(b, f);
            // One byte of the capacity is for the NUL, so a capacity of 24 leaves room for 23
            // characters. A text of 24 then means that the scan met no NUL.
            const int room = f.capacity - 1;
            const std::string size = static_cast<int>(t.size()) > room
                                         ? "no NUL within the field"
                                         : std::to_string(t.size()) + " of " + std::to_string(room);
            return line(f.offset, f.name, quoteText(t) + "  (" + size + ")");
        }
        case FieldKind::logonText: {
            const uint16_t at = b.logonPointer();
            // The pointer comes from the image and may hold any value, so it is checked before the
            // text behind it is read. The line shows the address pointed to, not the field's own
            // table offset.
            if (!b.contains(at)) return line(at, f.name, "(logonPointer lies outside the image)");
            return line(at, f.name,
                        quoteText(b.logonText()) + "  (" + std::to_string(b.logonText().size()) +
                            " characters, at logonPointer)");
        }
        default: return line(f.offset, f.name, byteValue(f, b.at(f.offset)));
    }
}

// The range includes from and excludes to, so neighbouring sections can share a boundary without
// listing a field twice. Lines come in the order of the field table.
std::string fieldsBetween(const ConfigBlock& b, uint16_t from, uint16_t to) {
    std::string out;
    for (const FieldInfo& f : fieldTable())
        if (f.offset >= from && f.offset < to) out += fieldLine(b, f);
    return out;
}

// A dial template up to its '$' (all 24 bytes when it has none).
std::string dialMacros(const ConfigBlock& b) {
    std::string out;
    for (int which = 0; which < 2; ++which) {
        const uint16_t at = static_cast<uint16_t>(offset::dialMacros + which * kDialMacroSize);
        const std::string_view t = b.dialMacro(which);
        // A text that fills the whole template means that no '$' was found to end it.
        out +=
            line(at, which == 0 ? "1 (<)" : "2 (>)", quoteText(t) + (t.size() == kDialMacroSize ? "  (no '$')" : ""));
    }
    return out;
}

bool printable(std::string_view s) {
    // Bytes above 0x7E fail whether char is signed or not: as signed values, those from 0x80 up
    // are negative and fall below 0x20.
    for (const char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::string phoneLibrary(const ConfigBlock& b) {
    std::string out;
    bool ended = false;
    for (int k = 0; k < kLibraryEntries; ++k) {
        const std::string_view e = b.libraryEntry(k);
        const uint16_t at = static_cast<uint16_t>(offset::phoneLibrary + k * kLibraryEntrySize);
        // Plain entries are shown as they are, without quotes; one with any other byte is quoted
        // so that it cannot disturb the terminal.
        std::string value = printable(e) ? std::string(e) : quoteText(e);
        // The first entry that starts with a NUL gets the end mark. Later entries are still
        // listed, since they may hold leftover bytes.
        if (!ended && e[0] == '\0') {
            ended = true;
            value += "  (the library ends here)";
        }
        out += line(at, std::string(1, kLibraryKeys[k]), value);
    }
    return out;
}

std::string functionKeys(const ConfigBlock& b) {
    const auto entries = readFunctionKeys(b);
    if (!entries) return line(offset::functionKeyTable, "FunctionKeyTable", "(does not hold ten entries)");
    std::string out =
        line(offset::functionKeyTable, "FunctionKeyTable",
             std::to_string(entries->bytesUsed) + " of " + std::to_string(kFunctionKeyTableSize) + " bytes used");
    uint16_t at = offset::functionKeyTable;
    for (int k = 0; k < kFunctionKeys; ++k) {
        out += line(at, std::to_string(k), quoteText(entries->texts[k]));
        // Entries have no fixed size, so the address is carried along: each takes its text plus
        // two bytes. A text of 5 characters puts the next entry 7 bytes further on, and an empty
        // one moves it by 2.
        at = static_cast<uint16_t>(at + entries->texts[k].size() + 2);
    }
    return out;
}

}  // namespace

std::string listImage(const ConfigBlock& b) {
    // The ranges skip the dial templates and the phone library, which the table walkers print. A
    // field table entry with an offset inside either of them would therefore appear in no section.
    std::string out = "Feature, timing and key bytes\n" + fieldsBetween(b, kImageBase, offset::logonPointer);
    out += "\nTexts\n" + fieldsBetween(b, offset::logonPointer, offset::dialMacros);
    out += "\nDial templates (DialMacros: '<' and '>' when dialMethod is T)\n" + dialMacros(b);
    out += "\nTransfer\n" + fieldsBetween(b, offset::showHexCounts, offset::phoneLibrary);
    out += "\nPhone library (PhoneLibrary)\n" + phoneLibrary(b);
    out += "\nFunction keys\n" + fieldsBetween(b, offset::functionKeyIntercept, offset::functionKeyTable);
    return out + functionKeys(b);
}

std::optional<std::string> listPart(const ConfigBlock& b, std::string_view name) {
    // Fields are looked up before tables, so a field would win if both had the same name.
    if (const FieldInfo* f = findField(name)) return fieldLine(b, *f);
    auto is = [&](std::string_view table) { return sameName(table, name); };
    if (is("DialMacros")) return dialMacros(b);
    if (is("PhoneLibrary")) return phoneLibrary(b);
    if (is("FunctionKeyTable")) return functionKeys(b);
    return std::nullopt;
}

}  // namespace vandro::patch
