// Reading a small local file whole, the safe way: only a regular file is read (a
// directory, a FIFO or a device is refused without blocking on it), and never more
// than a stated number of bytes, whatever the file claims or grows to meanwhile.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace vandro {

// Fills `bytes` with the file's contents. On failure returns why, as a short
// phrase for a message after the path ("not a regular file", "larger than N bytes",
// or the system's reason); `bytes` is then empty.
std::optional<std::string> readRegularFile(const std::string& path, size_t limit, std::string& bytes);

}  // namespace vandro
