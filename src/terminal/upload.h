// The ASCII file upload: a local text file typed out to the remote, with the
// character and line delays, XOFF/XON flow control and CTL-X from the keyboard.
#pragma once

#include "core/loop_entry.h"

namespace vandro {

struct Terminal;

// Started by asciiSendKey; back to terminal mode, announced, at its end (errorAbort on
// a read error).
[[nodiscard]] Next asciiUpload(Terminal& term);
// One look at the line: an XOFF pauses until XON (or CTL-X); anything else is dropped.
void checkXoff(Terminal& term);
// Until XON arrives or CTL-X is typed; no time-out.
void waitForXon(Terminal& term);

}  // namespace vandro
