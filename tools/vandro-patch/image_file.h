// Reading and storing image files. Storing is all or nothing: the new image goes to a
// temporary file beside the target, is flushed to the disk, and then takes the
// target's name in one rename, so a failure at any point leaves the old file whole.
#pragma once
#include <optional>
#include <string>

#include "config/config_block.h"

namespace vandro::patch {

// Reads exactly kImageSize bytes into `block` without judging their contents (the
// caller shows or repairs what it finds). Returns a message on failure.
std::optional<std::string> readImage(const std::string& path, ConfigBlock& block);

// Creates or replaces the file at `path` (through a symbolic link: its target) with
// the block's bytes. A new file gets mode 0666 less the umask; a replaced one keeps
// its mode, and one that may not be written is refused.
std::optional<std::string> storeImage(const std::string& path, const ConfigBlock& block);

}  // namespace vandro::patch
