// DIR, ERA and LOG: listing a drive with its free space, erasing files by name or
// pattern, and making a drive the current one after a disk reset.
#pragma once
#include <cstdint>

#include "files/bdos.h"

namespace vandro {

struct Disks;

void dirCommand(Disks& disks);
void eraCommand(Disks& disks);
void logCommand(Disks& disks);

// Whole kilobytes of the free space the platform reports (any remainder dropped).
uint64_t freeKilobytes(const Bdos::FreeSpace& space);

}  // namespace vandro
