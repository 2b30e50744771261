// A line buffer as the edited line input fills it: byte 0 holds the capacity, byte 1 the
// count of bytes typed, then the text; one byte after the text is kept for the file-name
// parser's terminator. The names below stand for the raw offsets everywhere.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace vandro {

inline constexpr int kLineHeader = 2;  // capacity and count come before the text

template <int Capacity>
struct LineBuffer {
    static_assert(Capacity > 0 && Capacity < 256, "the capacity is one byte");
    std::array<uint8_t, kLineHeader + Capacity + 1> bytes{Capacity, 0};

    // The raw buffer, as readLine and the file-name parser take it.
    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
    static constexpr int capacity() { return Capacity; }
    uint8_t& count() { return bytes[1]; }
    uint8_t count() const { return bytes[1]; }
    uint8_t* text() { return bytes.data() + kLineHeader; }
    const uint8_t* text() const { return bytes.data() + kLineHeader; }
};

// The same three parts of a raw line buffer handed over as a pointer.
inline uint8_t lineCapacity(const uint8_t* buffer) { return buffer[0]; }
inline uint8_t& lineCount(uint8_t* buffer) { return buffer[1]; }
inline uint8_t lineCount(const uint8_t* buffer) { return buffer[1]; }
inline uint8_t* lineText(uint8_t* buffer) { return buffer + kLineHeader; }
inline const uint8_t* lineText(const uint8_t* buffer) { return buffer + kLineHeader; }

}  // namespace vandro
