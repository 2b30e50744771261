// Reading a small local file whole, the safe way: only a regular file is read (a
// directory, a FIFO or a device is refused without blocking on it), and never more
// than a stated number of bytes, whatever the file claims or grows to meanwhile.
#pragma once
#include <cstddef>
#include <string>

#include "platform/result.h"

namespace vandro {

// The file's contents. On failure says why, as a short phrase for a message after
// the path ("not a regular file", "larger than N bytes", or the system's reason).
Result<std::string> readRegularFile(const std::string& path, size_t limit);

}  // namespace vandro
