// The byte primitives of every transfer: receive with a time-out in wait units,
// send, the view, CTL-X, the cancel and the error abort.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/clock.h"

namespace vandro {

struct Program;

inline constexpr uint8_t SOH = 0x01, EOT = 0x04, ACK = 0x06, CAN = 0x18, SUB = 0x1A;

// One wait unit as measured time (long or short, by shortWaitUnit).
Micros waitUnitDuration(const Program& p);

// Waits up to `units` wait units (0 means 256); a byte (all 8 bits) or a time-out.
std::optional<uint8_t> receiveLinkByte(Program& p, uint8_t units);
void sendLinkByte(Program& p, uint8_t byte);
inline void sendAck(Program& p) { sendLinkByte(p, ACK); }
void checkKeyboardAbort(Program& p);
void waitForQuiet(Program& p);

[[noreturn]] void cancelTransfer(Program& p);
// The text ends at its '$' (or at its end).
[[noreturn]] void errorAbort(Program& p, std::string_view text);
// The error abort's continuation without a text (a failed close).
[[noreturn]] void errorAbortSilently(Program& p);
void reportErrorCount(Program& p);
// True: retry the record; a Q answer cancels.
void askQuitOrRetry(Program& p);

}  // namespace vandro
