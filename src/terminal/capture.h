// The capture buffer and file: copying what terminal mode shows into the
// CaptureBuffer, writing it out with XOFF/XON when it fills, WRT and DEL.
#pragma once
#include <optional>
#include <cstdint>

#include "core/loop_entry.h"

namespace vandro {

struct Terminal;

// The buffer is written out as soon as it holds this many bytes.
inline constexpr uint16_t kCaptureLimit = 16186;

// The capture file named by the DefaultFcb is made, after checkReceiveName's checks.
// Nothing when the file is open for the capture; else what comes next instead.
[[nodiscard]] std::optional<Next> openCaptureFile(Terminal& term);
void captureByte(Terminal& term, uint8_t c);
void showCaptureState(Terminal& term);
void captureStart(Terminal& term);
void captureStop(Terminal& term);
// Receives what the remote still sends after an XOFF (up to 128 characters).
int drainAfterXoff(Terminal& term, uint8_t* holdingBuffer);
// Who writes the capture file: WRT (an empty file then ends the operation as a
// transfer's end does) or the exit sequence (which goes on whatever the file held).
enum class CaptureWriter { command, exit };
// WRT's write-and-close; at the program's exit "Nothing to save" does not end the exit.
void writeCaptureFile(Terminal& term, CaptureWriter writer);
void wrtCommand(Terminal& term);
// As WRT, for an operation that goes on afterwards (an empty file is erased and the
// caller still continues).
void saveCaptureFile(Terminal& term);
void delCommand(Terminal& term);
// Prints the bytes the capture buffer can still take.
void bufferSpaceLeft(Terminal& term);

}  // namespace vandro
