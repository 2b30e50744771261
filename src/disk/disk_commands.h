// DIR, ERA and LOG: listing a drive with its free space, erasing files by name or
// pattern, and making a drive the current one after a disk reset.
#pragma once
#include <cstdint>

#include "files/bdos.h"

namespace vandro {

struct Program;

void dirCommand(Program& p);
void eraCommand(Program& p);
void logCommand(Program& p);

// Whole kilobytes of the free space the platform reports (any remainder dropped).
uint64_t freeKilobytes(const Bdos::FreeSpace& space);

}  // namespace vandro
