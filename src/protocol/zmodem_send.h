// Sending a batch of files with ZMODEM.
//
// The receiver's ZRINIT decides how the data goes: one stream of ZCRCG subpackets when
// it can take data while it answers and writes (CANFDX and CANOVIO) and names no
// buffer; a ZCRCW that waits for its ZACK at every buffer's worth when it names one;
// a ZCRCW after every subpacket when it cannot overlap at all, as small devices ask.
// A window (as `sz -w`) asks for a ZACK with ZCRCQ every quarter window and stops
// while a whole window is unacknowledged. Subpackets start at 1024 bytes and, when
// a larger size is allowed, double after five clean ones as lrzsz's do; an error
// brings them back to 1024. CRC-32 when the receiver offers it.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "protocol/port.h"

namespace vandro::protocol {

struct ZmodemSendOptions {
    // "rz" and CR before the first ZRQINIT, which starts rz on a remote shell.
    bool announce = true;
    // Ask the receiver to continue its partial copy of each file (ZCRESUM).
    bool resume = false;
    // Escape every control byte, and tell the receiver so (ZSINIT) unless it asked.
    bool escapeControls = false;
    // The largest subpacket, 1024 to 8192 bytes.
    size_t largestSubpacket = 1024;
    // Bytes sent and not yet acknowledged before the sender waits (0: no window).
    uint32_t window = 0;
    // The wait for each answer; a few of them in a row end the transfer.
    Micros timeout = std::chrono::seconds(10);
};

Outcome zmodemSend(Port& port, Source& source, View& view, const ZmodemSendOptions& options);

}  // namespace vandro::protocol
