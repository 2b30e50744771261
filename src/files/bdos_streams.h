// The host side of byte streams: positional reads, all-or-nothing appends, a file's
// length and time, and keeping an interrupted receive under its name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "files/bdos.h"
#include "files/bdos_directory.h"
#include "files/bdos_open_files.h"

namespace vandro::bdos {

// The length and modification time of an open file, or of the regular file a host
// name in a directory holds (never through a symlink).
std::optional<StreamFacts> factsOf(int fd);
std::optional<StreamFacts> factsOf(const UserDirectory& dir, const std::string& hostName);

// Up to `most` bytes at `offset`, fewer only at the end of the file; nothing on a
// read error.
std::optional<size_t> readBytesAt(int fd, uint64_t offset, uint8_t* into, size_t most);

// Writes every byte at the file's end, or none: false when they would not all go in,
// and the file is then cut back to where it ended.
bool appendBytes(int fd, const uint8_t* bytes, size_t count);

// Sets the modification time (the access time stays).
bool setModified(int fd, int64_t seconds);

// Whether what was received may be appended to this open file: a regular file with
// no other name, so that no file outside the drive changes through a hard link.
bool appendableInPlace(int fd);

enum class Kept { no, kept, keptUnsynced };
// Puts a pending file under its name only while no file and nothing else holds the
// name: its data synced first, its directory after. When it cannot go there it stays
// pending.
Kept keepUnderFreeName(OpenFile& file);

}  // namespace vandro::bdos
