// DIR, ERA and LOG: listing a drive with its free space, erasing files by name or
// pattern, and making a drive the current one after a disk reset.
#pragma once
#include <cstdint>

#include "files/bdos.h"

#include "core/loop_entry.h"

namespace vandro {

struct Disks;

[[nodiscard]] Next dirCommand(Disks& disks);
[[nodiscard]] Next eraCommand(Disks& disks);
[[nodiscard]] Next logCommand(Disks& disks);

// Whole kilobytes of the free space the platform reports (any remainder dropped).
uint64_t freeKilobytes(const Bdos::FreeSpace& space);

}  // namespace vandro
