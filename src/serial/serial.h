// The serial driver: the 8250 register primitives with the program's waiting
// rules, and the time base every pause is derived from. Pauses are measured time:
// n polls of the short receive time-out last 100 ms * n / 2583, so clockSpeed keeps
// its effect (including the 16-bit wrap of scaleByClock).
#pragma once
#include <cstdint>
#include <optional>

#include "core/ascii.h"
#include "platform/clock.h"

namespace vandro {

struct Program;

// Durations of the time base.
Micros receiveShortDuration(const Program& p);
Micros pollsToDuration(uint32_t polls);  // receiveShort's polls

bool isReceiveReady(Program& p);
uint8_t readData(Program& p);
bool isTransmitReady(Program& p);
void writeData(Program& p, uint8_t byte);

void waitTransmitReady(Program& p);
void sendByte(Program& p, uint8_t byte);
// Discards what the line holds; on a line that never stops, a bounded amount.
void flushReceiver(Program& p);
// As flushReceiver; returns the last of the discarded bytes that `wanted` picks.
std::optional<uint8_t> flushReceiverKeeping(Program& p, bool (*wanted)(uint8_t));
// One byte with bit 7 cleared, or nothing when the short time-out ran out.
std::optional<uint8_t> receiveShort(Program& p);
// `units` quiet units: each ends when the short time-out runs out with no byte, the
// bytes meanwhile discarded; on a line that never falls quiet, as discardUntilQuiet.
void quietDelay(Program& p, uint8_t units);

// When a wait for a quiet line of `length` (from now) gives up on a line that keeps
// talking: a while after its length, or at its length when the last such wait gave up.
Micros quietWaitEnd(Program& p, Micros length);
bool quietWaitGivesUp(Program& p, Micros giveUp);
void quietWaitDone(Program& p);
// For a loop that takes line bytes without waiting: a look at the keyboard (no key is
// taken) lets ending signals and the break key in, as a wait would.
void heedSignals(Program& p);

// A wait for the line to fall quiet, of `length` on a quiet line: `stillTalking`
// takes a byte or a silence and says whether the wait goes on. On a line that never
// falls quiet the wait gives up (see quietWaitEnd); meanwhile ending signals and the
// break key are heard.
template <typename StillTalking>
void discardUntilQuiet(Program& p, Micros length, StillTalking stillTalking) {
    const Micros giveUp = quietWaitEnd(p, length);
    while (stillTalking())
        if (quietWaitGivesUp(p, giveUp)) return;
    quietWaitDone(p);
}
void settlePause(Program& p);
// Sleeps for a duration with nothing to watch.
void pauseFor(Program& p, Micros duration);

// The rates a line may be given by number (--speed, BPS).
inline constexpr unsigned kLowestSpeed = 50;
inline constexpr unsigned kHighestSpeed = 4000000;

// The 8250 set up for the selected speed, 8N1, DTR and RTS on; the speed index the
// time-to-send estimate uses follows the line's.
void programUart(Program& p);
void sendBreak(Program& p);
void dropLine(Program& p);

}  // namespace vandro
