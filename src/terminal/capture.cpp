#include "terminal/capture.h"

#include "command/command_loop.h"
#include "command/program.h"
#include "console/console.h"

namespace vandro {

void bufferSpaceLeft(Program& p) { printDecimal(p, static_cast<uint16_t>(kCaptureLimit - p.capture.captureLength)); }

// Placeholders until capture lands.
void openCaptureFile(Program&) {}
void captureByte(Program&, uint8_t) {}
void showCaptureState(Program&) {}
void writeCaptureFile(Program&, bool) {}
void wrtCommand(Program& p) { invalidCommand(p); }
void delCommand(Program& p) { invalidCommand(p); }

}  // namespace vandro
