/*
 * Reads texts out of the patch image and decides whether an image is fit to use. The readers
 * return views into the block's own array, so a view lasts only as long as the block and shows
 * later changes to its bytes. validateImage works on raw bytes before they reach a ConfigBlock and
 * returns the first fault it meets; loadImageFile copies them only once that has passed. The
 * checks require the terminators that the readers look for, yet each reader also stops at a fixed
 * end, since the bytes can be changed afterwards.
 */
#include "config/config_block.h"

#include "config/field_table.h"
#include "platform/bounded_file.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace vandro {

// Without a NUL in the field the view covers all of capacity and goes no further.
std::string_view ConfigBlock::text(uint16_t off, int capacity) const {
    const char* start = reinterpret_cast<const char*>(ptr(off));
    size_t n = 0;
    while (n < static_cast<size_t>(capacity) && start[n] != '\0') ++n;
    return {start, n};
}

std::string_view ConfigBlock::logonText() const {
    const uint16_t off = logonPointer();
    // The pointer can be set to any 16-bit value, so it is tested before an address is formed from
    // it. Outside the image the text is empty.
    if (!contains(off)) return {};
    const char* start = reinterpret_cast<const char*>(ptr(off));
    // The text may start anywhere in the image, so the scan is bounded by the image's end and not
    // by the logonMessage field.
    size_t n = 0;
    while (off + n < kImageEnd && start[n] != '\0') ++n;
    return {start, n};
}

// which must be 0 or 1; it is not checked. Template 1 starts 24 bytes after template 0, at 0x0A68.
std::string_view ConfigBlock::dialMacro(int which) const {
    const char* start = reinterpret_cast<const char*>(ptr(offset::dialMacros + which * kDialMacroSize));
    size_t n = 0;
    while (n < kDialMacroSize && start[n] != '$') ++n;
    return {start, n};
}

namespace {

using Bytes = const uint8_t*;

// Offsets count from 0x100, so 0x103 reads image[3]. There is no range test: callers must pass an
// offset inside the image.
uint8_t byteAt(Bytes image, uint16_t off) { return image[off - kImageBase]; }

bool hasNul(Bytes image, uint16_t off, int capacity) {
    for (int i = 0; i < capacity; ++i)
        if (byteAt(image, off + i) == 0) return true;
    return false;
}

bool hasDollar(Bytes image, uint16_t off, int capacity) {
    for (int i = 0; i < capacity; ++i)
        if (byteAt(image, off + i) == '$') return true;
    return false;
}

std::optional<std::string> checkTexts(Bytes image) {
    struct TextField {
        const char* name;
        uint16_t off;
        int capacity;
    };
    const TextField fields[] = {
        {"clearToEndSequence", offset::clearToEndSequence, kClearToEndCapacity},
        {"clearScreenSequence", offset::clearScreenSequence, kClearScreenCapacity},
        {"signOnText", offset::signOnText, kSignOnCapacity},
    };
    for (const TextField& f : fields)
        if (!hasNul(image, f.off, f.capacity)) return std::string(f.name) + ": text has no NUL within its field";
    return std::nullopt;
}

std::optional<std::string> checkLogon(Bytes image) {
    // Low byte first: the bytes FC 01 give 0x01FC.
    const uint16_t ptr =
        static_cast<uint16_t>(byteAt(image, offset::logonPointer) | byteAt(image, offset::logonPointer + 1) << 8);
    // This has to come before the NUL search, whose length, kImageEnd - ptr, makes sense only for
    // a pointer inside the image.
    if (ptr < kImageBase || ptr >= kImageEnd) {
        char text[80];
        std::snprintf(text, sizeof text, "logonPointer: 0x%04X lies outside the image (0x0100-0x10CF)", ptr);
        return std::string(text);
    }
    if (!hasNul(image, ptr, kImageEnd - ptr)) return "logonMessage: text has no NUL before the end of the image";
    return std::nullopt;
}

std::optional<std::string> checkByteFields(Bytes image) {
    // Pointer and text fields pass through here without complaint, as checkFieldValue has no rule
    // for them; checkLogon and checkTexts deal with those.
    for (const FieldInfo& f : fieldTable())
        if (auto fault = checkFieldValue(f, byteAt(image, f.offset))) return fault;
    return std::nullopt;
}

std::optional<std::string> checkLibrary(Bytes image) {
    const int size = kLibraryEntries * kLibraryEntrySize;
    // Searches all 36 * 34 = 1,224 bytes, even entries after the end of the library. Dividing by
    // the entry size finds the key to report: byte 70 lies in entry 2, 'C'.
    for (int i = 0; i < size; ++i)
        if (byteAt(image, offset::phoneLibrary + i) == '$')
            return "PhoneLibrary: entry " + std::string(1, kLibraryKeys[i / kLibraryEntrySize]) + " holds '$'";
    // This byte is at 0x0F4A, directly before functionKeyIntercept.
    if (byteAt(image, offset::phoneLibrary + size) != 0) return "PhoneLibrary: the NUL after the last entry is missing";
    // The dialled digits are those after the first '.', so an entry without one would
    // dial nothing. An entry that begins with NUL ends the library: later ones are
    // never dialled.
    for (int k = 0; k < kLibraryEntries; ++k) {
        const uint16_t entry = static_cast<uint16_t>(offset::phoneLibrary + k * kLibraryEntrySize);
        if (byteAt(image, entry) == 0) break;
        bool dot = false;
        // The search starts at the third byte, so a '.' in the first two does not count.
        for (int i = 2; i < kLibraryEntrySize && !dot; ++i) dot = byteAt(image, entry + i) == '.';
        if (!dot)
            return "PhoneLibrary: entry " + std::string(1, kLibraryKeys[k]) + " has no '.' between its name and number";
    }
    return std::nullopt;
}

std::optional<std::string> checkDialMacros(Bytes image) {
    for (int which = 0; which < 2; ++which)
        if (!hasDollar(image, offset::dialMacros + which * kDialMacroSize, kDialMacroSize))
            return "DialMacros: template " + std::to_string(which + 1) + " has no '$' within its 24 bytes";
    return std::nullopt;
}

std::optional<std::string> checkFunctionKeys(Bytes image) {
    // Ten entries, each a key byte 0-9, a text of bytes above 0x09, and a NUL, all
    // within the table.
    int pos = 0;
    // Entries vary in length, so each is found only by walking those before it. With 00 'A' 'B' 00
    // 01, key 0 takes positions 0 to 3 and key 1 starts at 4. An empty text is allowed; bytes
    // after the tenth entry are not looked at.
    for (int key = 0; key < 10; ++key) {
        if (pos >= kFunctionKeyTableSize)
            return "FunctionKeyTable: entry " + std::to_string(key) + " lies past the table's 388 bytes";
        if (byteAt(image, offset::functionKeyTable + pos) != key)
            return "FunctionKeyTable: entry " + std::to_string(key) + " does not start with its key byte";
        ++pos;
        while (pos < kFunctionKeyTableSize && byteAt(image, offset::functionKeyTable + pos) > 0x09) ++pos;
        // The scan stops at any byte up to 0x09, but only NUL is a proper end, so a tab inside a
        // text is a fault.
        if (pos >= kFunctionKeyTableSize || byteAt(image, offset::functionKeyTable + pos) != 0)
            return "FunctionKeyTable: text of key " + std::to_string(key) + " is not ended by NUL within the table";
        ++pos;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> validateImage(const uint8_t* bytes, size_t size) {
    // Must stay first: the checks below read at fixed offsets up to the image's end and never see
    // size.
    if (size != kImageSize)
        return "image size: " + std::to_string(size) + " bytes, expected " + std::to_string(kImageSize);
    for (auto check : {checkByteFields, checkTexts, checkLogon, checkLibrary, checkDialMacros, checkFunctionKeys})
        if (auto fault = check(bytes)) return fault;
    return std::nullopt;
}

Result<ConfigBlock> loadImageFile(const std::string& path) {
    const Result<std::string> data = readRegularFile(path, kImageSize);
    if (!data) return Failure{"cannot read " + path + ": " + data.error()};
    const auto* bytes = reinterpret_cast<const uint8_t*>(data->data());
    if (auto fault = validateImage(bytes, data->size())) return Failure{path + ": " + *fault};
    ConfigBlock block;
    std::memcpy(block.bytes().data(), bytes, kImageSize);
    return block;
}

}  // namespace vandro
