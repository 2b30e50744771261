// The serial driver: the only code that works the line. It offers the line's
// operations with the program's waiting rules, and the time base every pause is
// derived from. Pauses are measured time: n polls of the short receive time-out last
// 100 ms * n / 2583, so clockSpeed keeps its effect (including the 16-bit wrap of
// scaleByClock).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/ascii.h"
#include "platform/clock.h"
#include "platform/line.h"

namespace vandro {

struct Program;

// Durations of the time base.
Micros receiveShortDuration(const Program& p);
Micros pollsToDuration(uint32_t polls);  // receiveShort's polls
// A transfer's wait units, counted in polls of its receive loop: n last 1 s * n / 25584.
Micros transferPollsToDuration(uint32_t polls);

// A received byte is waiting (a look at the device when the line's buffer is empty).
bool isReceiveReady(Program& p);
// A received byte is waiting in the line's own buffer: no look at the device.
bool isReceiveBuffered(Program& p);
// The next received byte, all 8 bits; only after isReceiveReady or isReceiveBuffered.
uint8_t readData(Program& p);
// Up to `most` received bytes that are buffered, as that many readData calls give them.
size_t readWaiting(Program& p, uint8_t* into, size_t most);
// The next `count` bytes are read as one run: see Line::awaitRun.
void awaitRun(Program& p, size_t count);
// Written bytes are queued by the line; the transmitter is busy only while the line
// itself cannot take more.
bool isTransmitReady(Program& p);
void writeData(Program& p, uint8_t byte);
void writeData(Program& p, const uint8_t* bytes, size_t count);
// What is queued for the line goes out now, not with the next wait.
void flushTransmitter(Program& p);
// What the line knows of the far end, and the speed the device says it runs at (0
// where it has none of its own).
CarrierState lineCarrier(Program& p);
unsigned lineBitsPerSecond(Program& p);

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

// The line set to the selected speed with DTR and RTS on (it is 8N1 from its open);
// the speed index the time-to-send estimate uses follows the line's.
void programLine(Program& p);
// A break condition for three quiet units, then DTR and RTS on.
void sendBreak(Program& p);
// The break, then DTR and RTS off for three quiet units (a modem that follows DTR
// hangs up), and on again.
void dropLine(Program& p);

}  // namespace vandro
