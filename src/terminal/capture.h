// The capture buffer and file, WRT and DEL, and printer echo.
#pragma once
#include <cstdint>

namespace vandro {

struct Program;

inline constexpr uint16_t kCaptureLimit = 16186;

void openCaptureFile(Program& p);
void captureByte(Program& p, uint8_t c);
void showCaptureState(Program& p);
// WRT's write-and-close; at the program's exit "Nothing to save" does not end the exit.
void writeCaptureFile(Program& p, bool atExit);
void wrtCommand(Program& p);
void delCommand(Program& p);
// Prints the bytes the capture buffer can still take.
void bufferSpaceLeft(Program& p);

}  // namespace vandro
