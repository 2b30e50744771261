// The file control block: the 36 bytes by which the program names a file and keeps its
// place in it. Byte 0 is the drive (0 = current, 1 = A), 1-8 the name, 9-11 the type
// (bit 7 of the first two type bytes: the read-only and system attributes), then the
// extent, s1, s2 and record count, the allocation map (where a rename takes its new
// name), the current record and the three bytes of the random record.
#pragma once
#include <cstdint>

namespace vandro::fcb {

inline constexpr int size = 36;
inline constexpr int drive = 0, name = 1, type = 9, extent = 12, s1 = 13, s2 = 14, recordCount = 15, newName = 16,
                     currentRecord = 32, randomRecord = 33;
inline constexpr int nameLength = 8, typeLength = 3, nameTypeLength = nameLength + typeLength;
inline constexpr int readOnlyByte = type, systemByte = type + 1;
inline constexpr uint8_t attributeBit = 0x80;
// The bytes of one record, the unit the current and random records count in.
inline constexpr int recordSize = 128;

}  // namespace vandro::fcb
