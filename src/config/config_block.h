// The patch image: image offsets 0x100-0x10CF held as one byte array, read through
// named accessors at the moment of use. Run-time writers change the array in memory
// only; nothing here writes a file.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vandro {

inline constexpr uint16_t kImageBase = 0x100;
inline constexpr uint16_t kImageEnd = 0x10D0;                 // one past the last byte
inline constexpr size_t kImageSize = kImageEnd - kImageBase;  // 4,048 bytes

// Offsets of the fields (program-segment offsets).
namespace offset {
inline constexpr uint16_t modemBoard = 0x103, smartModem = 0x104, dialMethod = 0x105, clockSpeed = 0x106,
                          modemSpeedIndex = 0x107, charDelay = 0x108, lineDelay = 0x109, dirColumns = 0x10A,
                          setBaudAllowed = 0x10B, clearScreenOk = 0x10C, autoAbortOnErrors = 0x10D,
                          backupOnReceive = 0x10E, crcMode = 0x10F, allowToggleCrc = 0x110, backspaceToRubout = 0x111,
                          allowToggleBackspace = 0x112, lfAfterCr = 0x113, allowToggleLf = 0x114, logonAllowed = 0x115,
                          exitFlag = 0x116, localNeedsPrefix = 0x117, allowToggleLocal = 0x118, printerAllowed = 0x119,
                          xoffTesting = 0x11A, xonWait = 0x11B, allowToggleXoff = 0x11C, hideControlChars = 0x11D,
                          breakKey = 0x120, disconnectKey = 0x121, logonKey = 0x122, printerKey = 0x123,
                          captureStopKey = 0x124, asciiSendKey = 0x125, captureStartKey = 0x126, localPrefixKey = 0x127,
                          baudChangeKey = 0x129, logonPointer = 0x17F, overlayVector = 0x181,
                          clearToEndSequence = 0x1B7, clearScreenSequence = 0x1C0, signOnText = 0x1C8,
                          logonMessage = 0x1FC, dialMacros = 0x0A50, showHexCounts = 0x0A80,
                          transferBufferRecords = 0x0A81, phoneLibrary = 0x0A82, functionKeyIntercept = 0x0F4B,
                          functionKeyTable = 0x0F4C;
}  // namespace offset

inline constexpr int kLibraryEntries = 36;
inline constexpr int kLibraryEntrySize = 34;
inline constexpr int kDialMacroSize = 24;
inline constexpr int kFunctionKeyTableSize = 388;
inline constexpr int kClearToEndCapacity = 5;   // 4 bytes + NUL
inline constexpr int kClearScreenCapacity = 4;  // 3 bytes + NUL
inline constexpr int kSignOnCapacity = 51;      // 50 characters + NUL

class ConfigBlock {
public:
    ConfigBlock();  // the shipped image

    uint8_t& at(uint16_t off) { return image_[off - kImageBase]; }
    uint8_t at(uint16_t off) const { return image_[off - kImageBase]; }
    const uint8_t* ptr(uint16_t off) const { return &image_[off - kImageBase]; }
    uint8_t* ptr(uint16_t off) { return &image_[off - kImageBase]; }
    bool contains(uint32_t off) const { return off >= kImageBase && off < kImageEnd; }

    std::array<uint8_t, kImageSize>& bytes() { return image_; }
    const std::array<uint8_t, kImageSize>& bytes() const { return image_; }

// Each use ends with the semicolon its static_assert takes, so that the list reads as
// declarations.
#define VANDRO_FIELD(name)                               \
    uint8_t name() const { return at(offset::name); }    \
    void set_##name(uint8_t v) { at(offset::name) = v; } \
    static_assert(true)
    VANDRO_FIELD(modemBoard);
    VANDRO_FIELD(smartModem);
    VANDRO_FIELD(dialMethod);
    VANDRO_FIELD(clockSpeed);
    VANDRO_FIELD(modemSpeedIndex);
    VANDRO_FIELD(charDelay);
    VANDRO_FIELD(lineDelay);
    VANDRO_FIELD(dirColumns);
    VANDRO_FIELD(setBaudAllowed);
    VANDRO_FIELD(clearScreenOk);
    VANDRO_FIELD(autoAbortOnErrors);
    VANDRO_FIELD(backupOnReceive);
    VANDRO_FIELD(crcMode);
    VANDRO_FIELD(allowToggleCrc);
    VANDRO_FIELD(backspaceToRubout);
    VANDRO_FIELD(allowToggleBackspace);
    VANDRO_FIELD(lfAfterCr);
    VANDRO_FIELD(allowToggleLf);
    VANDRO_FIELD(logonAllowed);
    VANDRO_FIELD(exitFlag);
    VANDRO_FIELD(localNeedsPrefix);
    VANDRO_FIELD(allowToggleLocal);
    VANDRO_FIELD(printerAllowed);
    VANDRO_FIELD(xoffTesting);
    VANDRO_FIELD(xonWait);
    VANDRO_FIELD(allowToggleXoff);
    VANDRO_FIELD(hideControlChars);
    VANDRO_FIELD(breakKey);
    VANDRO_FIELD(disconnectKey);
    VANDRO_FIELD(logonKey);
    VANDRO_FIELD(printerKey);
    VANDRO_FIELD(captureStopKey);
    VANDRO_FIELD(asciiSendKey);
    VANDRO_FIELD(captureStartKey);
    VANDRO_FIELD(localPrefixKey);
    VANDRO_FIELD(baudChangeKey);
    VANDRO_FIELD(showHexCounts);
    VANDRO_FIELD(transferBufferRecords);
    VANDRO_FIELD(functionKeyIntercept);
#undef VANDRO_FIELD

    uint16_t logonPointer() const {
        return static_cast<uint16_t>(at(offset::logonPointer) | at(offset::logonPointer + 1) << 8);
    }
    void set_logonPointer(uint16_t v) {
        at(offset::logonPointer) = v & 0xFF;
        at(offset::logonPointer + 1) = v >> 8;
    }
    // The log-on text as the pointer addresses it (bytes before its NUL).
    std::string_view logonText() const;

    // The NUL-terminated text fields (bytes before the first NUL).
    std::string_view clearToEndSequence() const { return text(offset::clearToEndSequence, kClearToEndCapacity); }
    std::string_view clearScreenSequence() const { return text(offset::clearScreenSequence, kClearScreenCapacity); }
    std::string_view signOnText() const { return text(offset::signOnText, kSignOnCapacity); }

    // Phone library entry k (0-35), all 34 bytes.
    std::string_view libraryEntry(int k) const {
        return {reinterpret_cast<const char*>(ptr(offset::phoneLibrary + k * kLibraryEntrySize)), kLibraryEntrySize};
    }
    // Dial template 0 ('<') or 1 ('>'), the characters before its '$'.
    std::string_view dialMacro(int which) const;
    const uint8_t* functionKeyTable() const { return ptr(offset::functionKeyTable); }

    // modemSpeedKnown: the program sets the line speed itself.
    bool modemSpeedKnown() const { return setBaudAllowed() || modemBoard() || smartModem(); }

private:
    std::string_view text(uint16_t off, int capacity) const;
    std::array<uint8_t, kImageSize> image_{};
};

// Checks an image for what the program relies on; returns a message naming the
// field at fault, or nothing when the image is sound.
std::optional<std::string> validateImage(const uint8_t* bytes, size_t size);

// Loads an image file (exactly kImageSize bytes) and checks it; a failure says what
// is wrong with which file.
Result<ConfigBlock> loadImageFile(const std::string& path);

}  // namespace vandro
