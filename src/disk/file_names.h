// Typed names into file control blocks, the way a CP/M command processor does it:
// up to two names per line, the second FCB 16 bytes after the first.
#pragma once
#include <cstdint>

#include "files/fcb.h"

namespace vandro {

struct Disks;

// Fills the FCB pair from a line buffer (capacity, count, text, one spare byte).
void parseFileNames(uint8_t* lineBuffer, uint8_t* fcbPair);
// Drive 0, 11 blanks, 21 zero bytes.
void clearFcb(uint8_t* fcb);
// From the name on: 11 blanks and 21 zero bytes, the drive byte kept.
void clearFcbName(uint8_t* fcb);
void shiftSecondFcb(Disks& disks);

}  // namespace vandro
