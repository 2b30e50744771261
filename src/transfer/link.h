// The byte primitives of every transfer: receive with a time-out in wait units,
// send, the view, CTL-X, the cancel and the error abort.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/ascii.h"
#include "platform/clock.h"

namespace vandro {

struct Transfer;

// The Q option: no transfer messages and no keyboard cancel.
bool quiet(const Transfer& t);
// A transfer message, not shown under Q.
void printUnlessQuiet(Transfer& t, std::string_view text);

// One wait unit as measured time (long or short, by shortWaitUnit).
Micros waitUnitDuration(const Transfer& t);

// Waits up to `units` wait units (0 means 256); a byte (all 8 bits) or a time-out.
std::optional<uint8_t> receiveLinkByte(Transfer& t, uint8_t units);
// One short wait unit (about 62 ms) for a byte: receiveLinkByte(1) with shortWaitUnit
// set for that one call.
std::optional<uint8_t> receiveShortUnit(Transfer& t);
// As receiveShortUnit, for a caller that waits on for many such units (the wait for
// an acknowledgement): the unit may end a little late.
std::optional<uint8_t> receiveShortSlice(Transfer& t);
// The data bytes of a block: as `size` calls of receiveLinkByte(t, 1), each byte with
// its own wait unit, but what the line holds already is taken as a run. `checkBytes`
// more (the block's check value) follow it in the frame. False on a time-out.
bool receiveLinkBlock(Transfer& t, uint8_t* into, int size, int checkBytes);
// The next `count` bytes are the rest of a frame: a slow line may wake the waits for
// them once for the lot instead of once a byte (not while the view shows each byte
// as it comes, or a name is read).
void awaitFrameRest(Transfer& t, int count);
void sendLinkByte(Transfer& t, uint8_t byte);
// As sendLinkByte for each byte of the run.
void sendLinkBlock(Transfer& t, const uint8_t* bytes, int size);
inline void sendAck(Transfer& t) { sendLinkByte(t, ACK); }
void checkKeyboardAbort(Transfer& t);
// Discards what comes until the line has been silent for one wait unit; on a line
// that never falls silent it gives up after a few seconds (see discardUntilQuiet).
void waitForQuiet(Transfer& t);
// The flush before a send (and before each name of a batch): what the line holds is
// dropped, but a receiver's request that is among it ('C' or NAK, the start of a file
// or the request for its name) is kept for the next receive. A receiver started
// first has asked already, and would otherwise be waited for until it asks again.
void flushKeepingRequest(Transfer& t);

// The cancel the remote side is told: CANs, which an XMODEM program takes for a
// cancel when two come in a row, then as many backspaces, which take them off the
// line of a remote shell that reads them after the program there has ended.
void sendCancelBytes(Transfer& t);
// The same bytes for the way out after an ending signal: not shown, and only when
// the line takes them now.
void writeCancelBytes(Transfer& t);
// As waitForQuiet, for the way out: no key is looked at, nothing is shown or
// counted, and a line that never falls quiet is left after two long units.
void dropUntilQuiet(Transfer& t);

// Two CANs in a row from the line are the remote side's cancel; a single one may be
// line noise. Fed every byte and time-out of a wait in which a cancel can come.
class CancelFromLine {
public:
    // True at the second CAN in a row; a time-out or any other byte breaks the row.
    bool heard(std::optional<uint8_t> got) {
        const bool can = got == CAN;
        const bool second = can && lastWasCan_;
        lastWasCan_ = can;
        return second;
    }

private:
    bool lastWasCan_ = false;
};

// Tells the remote side (sendCancelBytes), deletes a file being received, and ends the
// transfer through finishTransfer (X and D still apply).
[[noreturn]] void cancelTransfer(Transfer& t);
// Prints the text up to its '$' (or its end), BEL, CR, LF; then as errorAbortSilently.
[[noreturn]] void errorAbort(Transfer& t, std::string_view text);
// Marks the transfer failed; a batch is cancelled, a single transfer ends after the
// X and D checks (the user is back at the prompt).
[[noreturn]] void errorAbortSilently(Transfer& t);
// The tail of every error message: the count, " ++"; at 10 the transfer is cancelled.
void reportErrorCount(Transfer& t);
// The "Multiple errors encountered" prompt: returns for R (errorCount back at 1),
// cancels for Q and in batch mode.
void askQuitOrRetry(Transfer& t);

}  // namespace vandro
