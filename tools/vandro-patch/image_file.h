// Reading and storing image files. Storing is all or nothing: the new image goes to a
// temporary file beside the target, is flushed to the disk, and then takes the
// target's name in one rename, so a failure at any point leaves the old file whole.
#pragma once
#include <string>

#include "config/config_block.h"
#include "platform/result.h"

namespace vandro::patch {

// Reads exactly kImageSize bytes without judging their contents (the caller shows or
// repairs what it finds).
Result<ConfigBlock> readImage(const std::string& path);

// Creates or replaces the file at `path` (through a symbolic link: its target) with
// the block's bytes. A new file gets mode 0666 less the umask; a replaced one keeps
// its mode, and one that may not be written is refused.
Result<void> storeImage(const std::string& path, const ConfigBlock& block);

}  // namespace vandro::patch
