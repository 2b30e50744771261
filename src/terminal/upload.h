// The ASCII file upload: a local text file typed out to the remote, with the
// character and line delays, XOFF/XON flow control and CTL-X from the keyboard.
#pragma once

namespace vandro {

struct Terminal;

// Started by asciiSendKey; ends in resumeTerminal, or in errorAbort on a read error.
[[noreturn]] void asciiUpload(Terminal& term);
// One look at the line: an XOFF pauses until XON (or CTL-X); anything else is dropped.
void checkXoff(Terminal& term);
// Until XON arrives or CTL-X is typed; no time-out.
void waitForXon(Terminal& term);

}  // namespace vandro
