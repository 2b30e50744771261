// Receiving a batch of files with ZMODEM.
//
// The receiver offers CANFDX, CANOVIO and CANFC32 (lrzsz's own offer) unless told to
// be a small device, names a buffer size when given one, and asks for every control
// byte to be escaped when the line needs it. Each file the sender offers goes to the
// sink, which takes it (from a kept partial copy's end when the sender asks to resume
// or the user did), or declines it (ZSKIP). A damaged subpacket or a stall asks the
// sender to go back to the last good byte (ZRPOS); a file ends only at a ZEOF that
// matches what was written. An interrupted file is kept for a later resume.
#pragma once
#include <chrono>
#include <cstdint>

#include "protocol/port.h"

namespace vandro::protocol {

struct ZmodemReceiveOptions {
    // The terminal already saw the sender's ZRQINIT: it is answered at once.
    bool startedBySender = false;
    // Continue a kept partial copy even when the sender did not ask (as `rz -r`).
    bool resume = false;
    // The buffer size offered (0: no limit, the sender may stream).
    uint16_t bufferSize = 0;
    // Offer full duplex and overlapped writes; without them the sender waits for a
    // ZACK after each subpacket.
    bool fullDuplex = true;
    // Ask for every control byte to be escaped.
    bool escapeControls = false;
    // The wait for the sender's next header or data.
    Micros timeout = std::chrono::seconds(10);
};

Outcome zmodemReceive(Port& port, Sink& sink, View& view, const ZmodemReceiveOptions& options);

}  // namespace vandro::protocol
