/*
 * Parses typed values and writes them into a ConfigBlock, with an empty optional meaning success
 * and a string meaning refusal. Checks run before the first write, so an early return leaves the
 * block unchanged. setField picks a helper by the field's kind: one-byte kinds end in storeByte,
 * while texts are decoded by parseText and written by putPadded. Library entries, function keys
 * and dial templates have setters of their own. Changing one function key means reading the whole
 * table with readFunctionKeys and writing it back, because its entries vary in length.
 */
#include "config/image_edits.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "config/text_notation.h"

namespace vandro {
namespace {

using Fault = std::optional<std::string>;

std::string hexByte(unsigned v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%02X", v & 0xFFu);
    return s;
}

std::string hexWord(unsigned v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%04X", v & 0xFFFFu);
    return s;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Decimal, or hexadecimal after 0x; at most 0xFFFF.
std::optional<unsigned> parseNumber(std::string_view s) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // from_chars does not accept a 0x prefix, so it is cut off here. A bare "0x" is too short
        // for this branch and fails below as decimal, because parsing stops at the 'x'.
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return std::nullopt;
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // The end test refuses trailing characters such as "12k", and ec catches values too large for
    // unsigned. A sign is refused too, as from_chars takes none for an unsigned type.
    if (ec != std::errc() || end != s.data() + s.size() || v > 0xFFFF) return std::nullopt;
    return v;
}

// CTL-x or ^x, x being '@', a letter or one of [ \ ] ^ _.
std::optional<uint8_t> parseControlName(std::string_view s) {
    if (s.size() == 5 && sameName(s.substr(0, 4), "CTL-"))
        s.remove_prefix(4);
    else if (s.size() == 2 && s[0] == '^')
        s.remove_prefix(1);
    else
        return std::nullopt;
    // After folding to upper case, the 32 characters '@' to '_' map onto codes 0x00-0x1F: "^c"
    // gives 'C' - '@' = 0x03 and "^[" gives 0x1B.
    const char c = upper(s[0]);
    if (c < '@' || c > '_') return std::nullopt;
    return static_cast<uint8_t>(c - '@');
}

Fault outOfRange(const FieldInfo& f, unsigned v) {
    return std::string(f.name) + ": " + std::to_string(v) + " is outside " + std::to_string(f.low) + "-" +
           std::to_string(f.high);
}

// Shared last step of the one-byte setters. checkFieldValue has to accept the value before the
// block is touched, so a refused value leaves the old byte in place.
Fault storeByte(ConfigBlock& b, const FieldInfo& f, uint8_t v) {
    if (auto fault = checkFieldValue(f, v)) return fault;
    b.at(f.offset) = v;
    return std::nullopt;
}

Fault setFlag(ConfigBlock& b, const FieldInfo& f, std::string_view value) {
    if (sameName(value, "on")) return storeByte(b, f, 0xFF);
    if (sameName(value, "off")) return storeByte(b, f, 0x00);
    const auto v = parseNumber(value);
    // A number other than 0x00 or 0xFF is stored as given, not turned into on or off. The limit is
    // tested before the cast, which would otherwise make 256 into 0, that is, off.
    if (!v || *v > 0xFF) return std::string(f.name) + ": '" + std::string(value) + "' is not on, off or a byte value";
    return storeByte(b, f, static_cast<uint8_t>(*v));
}

Fault setNumber(ConfigBlock& b, const FieldInfo& f, std::string_view value) {
    const auto v = parseNumber(value);
    if (!v) return std::string(f.name) + ": '" + std::string(value) + "' is not a number (decimal, or 0xNN)";
    // The range is tested on the full number, before it is narrowed to a byte; 300 would otherwise
    // be cut to 44 and might pass as valid.
    if (*v < f.low || *v > f.high) return outOfRange(f, *v);
    return storeByte(b, f, static_cast<uint8_t>(*v));
}

Fault setKey(ConfigBlock& b, const FieldInfo& f, std::string_view value) {
    // Control names are tried before numbers, so "^N", "0x0E" and "14" all store 0x0E. A plain
    // letter is neither and is refused.
    auto v = parseControlName(value);
    if (!v) {
        const auto n = parseNumber(value);
        if (!n) return std::string(f.name) + ": '" + std::string(value) + "' is not a key (write CTL-x, ^x or a code)";
        if (*n > 0x1F) return std::string(f.name) + ": " + hexWord(*n) + " is not a control-character code (0x00-0x1F)";
        v = static_cast<uint8_t>(*n);
    }
    return storeByte(b, f, *v);
}

Fault setCharacter(ConfigBlock& b, const FieldInfo& f, std::string_view value) {
    // A single character stands for itself before any other reading is tried: "5" stores 0x35, not
    // 5, and "^" stores the caret. setKey differs here, taking "5" as code 5.
    if (value.size() == 1) return storeByte(b, f, static_cast<uint8_t>(value[0]));
    if (auto v = parseControlName(value)) return storeByte(b, f, *v);
    // Only the hexadecimal form counts as a code. A decimal such as "65" falls through to the
    // message, as does a value above 0xFF.
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        const auto n = parseNumber(value);
        if (n && *n <= 0xFF) return storeByte(b, f, static_cast<uint8_t>(*n));
    }
    return std::string(f.name) + ": '" + std::string(value) + "' is not one character (or CTL-x, ^x, 0xNN)";
}

Fault setPointer(ConfigBlock& b, const FieldInfo& f, std::string_view value) {
    const auto v = parseNumber(value);
    if (!v) return std::string(f.name) + ": '" + std::string(value) + "' is not an offset (decimal, or 0xNNNN)";
    if (*v < f.low || *v > f.high)
        return std::string(f.name) + ": " + hexWord(*v) + " lies outside the image (0x0100-0x10CF)";
    // The pointer is a 16-bit word, so it goes through the block's own setter instead of
    // storeByte. The field entry supplies only the name and the limits.
    b.set_logonPointer(static_cast<uint16_t>(*v));
    return std::nullopt;
}

Fault parseText(const FieldInfo& f, std::string_view value, std::string& bytes) {
    if (auto fault = parseTextNotation(value, bytes)) return std::string(f.name) + ": " + *fault;
    // Tested on the decoded bytes, since the typed notation shows a NUL only as an escape. Once
    // this passes, the first NUL found in the stored field is the filler after the text.
    if (bytes.find('\0') != std::string::npos)
        return std::string(f.name) + ": the text holds a NUL (\\x00), which would end it early";
    return std::nullopt;
}

// Writes `text`, its NUL and zero filler over `size` bytes from `off`.
void putPadded(ConfigBlock& b, uint16_t off, int size, std::string_view text) {
    // The caller must make sure that `text` is no longer than `size`; nothing is checked here. The
    // closing NUL is simply the first filler byte, so a text of exactly `size` bytes gets none.
    // Dial templates use that, ending in '$' instead.
    std::memset(b.ptr(off), 0, static_cast<size_t>(size));
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(b.ptr(off), text.data(), text.size());
}

Fault setText(ConfigBlock& b, const FieldInfo& f, std::string_view value) {
    std::string bytes;
    if (auto fault = parseText(f, value, bytes)) return fault;
    // The capacity includes the closing NUL, so one byte less is left for characters.
    const int room = f.capacity - 1;
    if (static_cast<int>(bytes.size()) > room)
        return std::string(f.name) + ": " + std::to_string(bytes.size()) + " characters, longer than its " +
               std::to_string(room);
    putPadded(b, f.offset, f.capacity, bytes);
    return std::nullopt;
}

// A text that fits the shipped field stays there; a longer one goes to the unused
// stretch after it. Whichever place is not used is cleared, so no stale text lingers.
Fault setLogonText(ConfigBlock& b, const FieldInfo& f, std::string_view value) {
    std::string bytes;
    if (auto fault = parseText(f, value, bytes)) return fault;
    if (static_cast<int>(bytes.size()) > kLogonTextMax)
        return std::string(f.name) + ": " + std::to_string(bytes.size()) + " characters, longer than the " +
               std::to_string(kLogonTextMax) + " the image has room for";
    // Strictly less, to leave room for the NUL: in the 13-byte field a text of 12 bytes stays, and
    // one of 13 moves to the overflow stretch.
    const bool fits = bytes.size() < kLogonFieldSize;
    putPadded(b, offset::logonMessage, kLogonFieldSize, fits ? std::string_view(bytes) : std::string_view());
    putPadded(b, kLogonOverflowStart, kLogonOverflowEnd - kLogonOverflowStart,
              fits ? std::string_view() : std::string_view(bytes));
    // The pointer has to name the place that was just filled, as the other one is now all zeros.
    // Setting the text therefore also replaces any pointer value set by hand before.
    b.set_logonPointer(fits ? offset::logonMessage : kLogonOverflowStart);
    return std::nullopt;
}

bool isDiallingCharacter(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == ','; }

Fault checkPrintable(const std::string& what, std::string_view s) {
    for (const char c : s) {
        // '$' is printable and would pass the range test below, so it needs a test of its own.
        if (c == '$') return what + " holds '$', which would end the library's display text";
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) return what + " holds the byte " + hexByte(u) + " (only printable characters)";
    }
    return std::nullopt;
}

std::optional<int> libraryIndex(std::string_view key) {
    // Requiring exactly one character also keeps key[0] from being read on an empty key.
    if (key.size() != 1) return std::nullopt;
    const size_t at = kLibraryKeys.find(upper(key[0]));
    if (at == std::string_view::npos) return std::nullopt;
    return static_cast<int>(at);
}

}  // namespace

std::optional<std::string> setField(ConfigBlock& block, const FieldInfo& field, std::string_view value) {
    switch (field.kind) {
        case FieldKind::flag: return setFlag(block, field, value);
        case FieldKind::number: return setNumber(block, field, value);
        case FieldKind::key: return setKey(block, field, value);
        case FieldKind::character: return setCharacter(block, field, value);
        case FieldKind::pointer: return setPointer(block, field, value);
        case FieldKind::text: return setText(block, field, value);
        case FieldKind::logonText: return setLogonText(block, field, value);
    }
    // Reached only when the kind matches none of the cases; nothing has been written then.
    return std::string(field.name) + ": cannot be set";
}

std::optional<std::string> setLibraryEntry(ConfigBlock& block, std::string_view key, std::string_view name,
                                           std::string_view number) {
    const auto k = libraryIndex(key);
    if (!k) return "PhoneLibrary: key '" + std::string(key) + "' is not one of A-Z, 0-9";
    const std::string entryName = "PhoneLibrary: entry " + std::string(1, kLibraryKeys[*k]);
    if (auto fault = checkPrintable(entryName + ": the name", name)) return fault;
    if (auto fault = checkPrintable(entryName + ": the number", number)) return fault;
    // Two bytes of the entry go to the key and '='. One more is kept for a '.', so name and number
    // together may take kLibraryEntrySize - 3 characters.
    const size_t room = kLibraryEntrySize - 2;
    if (name.size() + number.size() + 1 > room)
        return entryName + ": a name of " + std::to_string(name.size()) + " and a number of " +
               std::to_string(number.size()) + " characters leave no '.' between them (at most " +
               std::to_string(room - 1) + " together)";
    // Everything after the entry's first '.' is dialled, so a '.' inside the name must
    // not be followed by a digit, '*', '#' or ',' of the name.
    const size_t dot = name.find('.');
    if (dot != std::string_view::npos)
        for (const char c : name.substr(dot + 1))
            if (isDiallingCharacter(c))
                return entryName + ": the name's '" + std::string(1, c) + "' after its '.' would be dialled";
    // Starting from a full entry of dots, the replacements below swap equal lengths, so the entry
    // keeps its size and the gap between name and number stays dotted.
    std::string entry(kLibraryEntrySize, '.');
    // The key is taken from kLibraryKeys rather than from the argument, so a key typed in lower
    // case is stored in upper case.
    entry[0] = kLibraryKeys[*k];
    entry[1] = '=';
    entry.replace(2, name.size(), name);
    entry.replace(kLibraryEntrySize - number.size(), number.size(), number);
    std::memcpy(block.ptr(static_cast<uint16_t>(offset::phoneLibrary + *k * kLibraryEntrySize)), entry.data(),
                entry.size());
    return std::nullopt;
}

// Walks the table once. An entry is its key number, the text, then a zero; keys must appear in the
// order 0 to 9. The position is checked against the table size before each read, so a damaged
// table yields nothing instead of reading past its end.
std::optional<FunctionKeyEntries> readFunctionKeys(const ConfigBlock& block) {
    FunctionKeyEntries e;
    const uint8_t* table = block.functionKeyTable();
    int pos = 0;
    for (int key = 0; key < kFunctionKeys; ++key) {
        if (pos >= kFunctionKeyTableSize || table[pos] != key) return std::nullopt;
        ++pos;
        while (pos < kFunctionKeyTableSize && table[pos] > 0x09) e.texts[key] += static_cast<char>(table[pos++]);
        // The text stops at any byte up to 0x09, but only a zero closes an entry properly;
        // 0x01-0x09 here means the table is malformed.
        if (pos >= kFunctionKeyTableSize || table[pos] != 0) return std::nullopt;
        ++pos;
    }
    e.bytesUsed = pos;
    return e;
}

std::optional<std::string> setFunctionKey(ConfigBlock& block, std::string_view digit, std::string_view text) {
    if (digit.size() != 1 || digit[0] < '0' || digit[0] > '9')
        return "FunctionKeyTable: key '" + std::string(digit) + "' is not a digit 0-9";
    const int key = digit[0] - '0';
    const std::string entryName = "FunctionKeyTable: key " + std::string(digit);
    std::string bytes;
    if (auto fault = parseTextNotation(text, bytes)) return entryName + ": " + *fault;
    // readFunctionKeys ends a text at the first byte up to 0x09, so such a byte would make the
    // table unreadable for the next edit. TAB (0x09) is therefore refused, while CR (0x0D) is
    // allowed.
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) <= 0x09)
            return entryName + ": the byte " + hexByte(static_cast<unsigned char>(c)) +
                   " cannot be sent (bytes 0x00-0x09 mark the table's entries)";
    // The other nine texts come from the present table; without them the rebuild would lose those
    // keys.
    auto entries = readFunctionKeys(block);
    if (!entries) return std::string("FunctionKeyTable: the table does not hold ten entries; start from a new image");
    entries->texts[key] = bytes;
    std::string table;
    for (int k = 0; k < kFunctionKeys; ++k) {
        table += static_cast<char>(k);
        table += entries->texts[k];
        table += '\0';
    }
    // Besides the texts, the table spends two bytes per key, a number and a zero, so ten empty
    // texts still take 20. A table that exactly fills the space is accepted.
    if (table.size() > kFunctionKeyTableSize)
        return entryName + ": the ten texts would take " + std::to_string(table.size()) + " bytes, over the table's " +
               std::to_string(kFunctionKeyTableSize);
    // The zero filler wipes the tail of a longer table that stood here before.
    putPadded(block, offset::functionKeyTable, kFunctionKeyTableSize, table);
    return std::nullopt;
}

std::optional<std::string> setDialMacro(ConfigBlock& block, std::string_view which, std::string_view text) {
    int index = -1;
    if (which == "1" || which == "<") index = 0;
    if (which == "2" || which == ">") index = 1;
    if (index < 0) return "DialMacros: template '" + std::string(which) + "' is not 1 (<) or 2 (>)";
    const std::string name = "DialMacros: template " + std::to_string(index + 1);
    std::string bytes;
    if (auto fault = parseTextNotation(text, bytes)) return name + ": " + *fault;
    if (bytes.find('$') != std::string::npos) return name + ": '$' would end the template early";
    if (static_cast<int>(bytes.size()) > kDialMacroLength)
        return name + ": " + std::to_string(bytes.size()) + " characters, longer than its " +
               std::to_string(kDialMacroLength);
    // The '$' directly follows the text: 23 characters fill the 24 bytes completely, while 10
    // characters put '$' at position 10 with 13 zeros after it.
    putPadded(block, static_cast<uint16_t>(offset::dialMacros + index * kDialMacroSize), kDialMacroSize, bytes + '$');
    return std::nullopt;
}

}  // namespace vandro
