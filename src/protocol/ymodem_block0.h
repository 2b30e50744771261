// The file header of a YMODEM batch, its "block 0": the file's name, then its exact
// size in decimal, its time in octal, its Unix mode in octal and the counts of what is
// left, one space before each, as one NUL-ended string. The empty name closes the
// batch. Written as the common senders write it, read as tolerantly as the common
// receivers read it, and never past the block.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/port.h"

namespace vandro::protocol {

inline constexpr size_t kShortBlockSize = 128;
inline constexpr size_t kLongBlockSize = 1024;

// A regular file readable by all, writable by its owner: what a file from a drive is
// on the far side. The regular-file bit also tells the common receivers that an
// upper-case name is meant as it is.
inline constexpr uint32_t kRegularFileMode = 0100644;

// What a header carries beyond the FileInfo: the file's mode and, when the sender
// knows them, the files and bytes still to come (this file included).
struct Block0Fields {
    FileInfo file;
    uint32_t mode = kRegularFileMode;
    std::optional<uint32_t> filesLeft = std::nullopt;
    std::optional<uint64_t> bytesLeft = std::nullopt;
};

// Writes the header into `into` and returns its block size: 128, or 1024 when the
// string does not fit in 128; 0 when it does not fit in 1024 either, or the name is
// empty or holds a NUL (it would read as the end of the batch, or as another name).
// The size, time and mode go out only with a size; a time the file lacks goes out as 0.
size_t writeBlock0(const Block0Fields& fields, std::array<uint8_t, kLongBlockSize>& into);

// The header that closes the batch: 128 bytes of NUL.
void writeEndOfBatch(std::array<uint8_t, kLongBlockSize>& into);

// The file a received header names; the empty name for the end of the batch. Fields
// that are missing, not numbers, or too large for their type are left out together
// with those after them, and whatever follows the last field is ignored. Nothing
// when the name does not end inside the block.
std::optional<FileInfo> readBlock0(const uint8_t* data, size_t size);

}  // namespace vandro::protocol
