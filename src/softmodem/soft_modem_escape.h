// The online escape of the built-in modem: three escape characters (S2, '+') that
// the program sends after a guard time (S12) of silence, less than a guard time
// apart, and followed by another guard time of silence. The characters still go to
// the remote; only the silence after them makes the escape, so a "+++" inside a
// stream of data (an XMODEM block) never leaves the call. An S2 above 127 turns the
// escape off.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace vandro::softmodem {

class EscapeDetector {
public:
    // Going online: the first guard time counts from `now`.
    void restart(Micros now);
    // A byte the program sent at `now`.
    void take(uint8_t byte, Micros now, uint8_t escapeCharacter, Micros guardTime);
    // When the escape is made if nothing else is sent (kForever: none pending).
    Micros due() const { return due_; }

private:
    Micros lastByte_{0};
    int count_ = 0;
    Micros due_ = kForever;
};

}  // namespace vandro::softmodem
