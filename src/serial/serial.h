// The serial driver: the only code that works the line. It offers the line's
// operations with the program's waiting rules, and the time base every pause is
// derived from. Pauses are measured time: n polls of the short receive time-out last
// 100 ms * n / 2583, so clockSpeed keeps its effect (including the 16-bit wrap of
// scaleByClock).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "config/config_block.h"
#include "console/console.h"
#include "core/ascii.h"
#include "platform/host.h"
#include "platform/clock.h"
#include "platform/line.h"

namespace vandro {

// The driver's own state: the selected line speed, a pair held for the whole run, and
// whether the line was last found talking without a pause. It works the host's line
// and looks at the console's keyboard while it waits.
struct Serial {
    Serial(Host& host, Console& console, ConfigBlock& cfg) : host(host), console(console), cfg(cfg) {}
    Serial(const Serial&) = delete;
    Serial& operator=(const Serial&) = delete;

    Host& host;
    Console& console;
    ConfigBlock& cfg;

    uint8_t lineSpeedIndex = 5;
    uint16_t lineDivisor = 96;
    // A speed from the platform's command line, in bits per second: the line runs at
    // it instead of at the divisor's until SET chooses one of its own. 0 when none.
    uint32_t lineRate = 0;
    // The last wait for a quiet line gave up on a line that never fell quiet.
    bool lineFloods = false;
    // Bytes read off the line that their reader did not use (returnToLine), not yet
    // read again.
    std::deque<uint8_t> returned;
};

// Durations of the time base.
Micros receiveShortDuration(const Serial& serial);
Micros pollsToDuration(uint32_t polls);  // receiveShort's polls
// A transfer's wait units, counted in polls of its receive loop: n last 1 s * n / 25584.
Micros transferPollsToDuration(uint32_t polls);

// A received byte is waiting (a look at the device when the line's buffer is empty).
bool isReceiveReady(Serial& serial);
// A received byte is waiting in the line's own buffer: no look at the device.
bool isReceiveBuffered(Serial& serial);
// The next received byte, all 8 bits; only after isReceiveReady or isReceiveBuffered.
uint8_t readData(Serial& serial);
// Up to `most` received bytes that are buffered, as that many readData calls give them.
size_t readWaiting(Serial& serial, uint8_t* into, size_t most);
// Bytes read that were not the reader's (what a remote sent after a transfer's last
// frame): every read and look above takes them before the line's own.
void returnToLine(Serial& serial, const uint8_t* bytes, size_t count);
// The next `count` bytes are read as one run: see LinePacing::awaitRun.
void awaitRun(Serial& serial, size_t count);
// Written bytes are queued by the line; the transmitter is busy only while the line
// itself cannot take more.
bool isTransmitReady(Serial& serial);
void writeData(Serial& serial, uint8_t byte);
void writeData(Serial& serial, const uint8_t* bytes, size_t count);
// What is queued for the line goes out now, not with the next wait.
void flushTransmitter(Serial& serial);
// What the line knows of the far end, and the speed the device says it runs at (0
// where it has none of its own).
CarrierState lineCarrier(Serial& serial);
unsigned lineBitsPerSecond(Serial& serial);

void waitTransmitReady(Serial& serial);
void sendByte(Serial& serial, uint8_t byte);
// Discards what the line holds; on a line that never stops, a bounded amount.
void flushReceiver(Serial& serial);
// As flushReceiver; returns the last of the discarded bytes that `wanted` picks.
std::optional<uint8_t> flushReceiverKeeping(Serial& serial, bool (*wanted)(uint8_t));
// One byte with bit 7 cleared, or nothing when the short time-out ran out.
std::optional<uint8_t> receiveShort(Serial& serial);
// `units` quiet units: each ends when the short time-out runs out with no byte, the
// bytes meanwhile discarded; on a line that never falls quiet, as discardUntilQuiet.
void quietDelay(Serial& serial, uint8_t units);

// When a wait for a quiet line of `length` (from now) gives up on a line that keeps
// talking: a while after its length, or at its length when the last such wait gave up.
Micros quietWaitEnd(Serial& serial, Micros length);
bool quietWaitGivesUp(Serial& serial, Micros giveUp);
void quietWaitDone(Serial& serial);
// For a loop that takes line bytes without waiting: a look at the keyboard (no key is
// taken) lets ending signals and the break key in, as a wait would.
void heedSignals(Serial& serial);

// A wait for the line to fall quiet, of `length` on a quiet line: `stillTalking`
// takes a byte or a silence and says whether the wait goes on. On a line that never
// falls quiet the wait gives up (see quietWaitEnd); meanwhile ending signals and the
// break key are heard.
template <typename StillTalking>
void discardUntilQuiet(Serial& serial, Micros length, StillTalking stillTalking) {
    const Micros giveUp = quietWaitEnd(serial, length);
    while (stillTalking())
        if (quietWaitGivesUp(serial, giveUp)) return;
    quietWaitDone(serial);
}
void settlePause(Serial& serial);
// Sleeps for a duration with nothing to watch.
void pauseFor(Serial& serial, Micros duration);

// The rates a line may be given by number (--speed, BPS).
inline constexpr unsigned kLowestSpeed = 50;
inline constexpr unsigned kHighestSpeed = 4000000;

// The speed the line is to run at (programLine sets it): a divisor of the classic
// clock with its speed index, or any rate in bits per second (the index then the
// estimate's nearest).
void selectDivisor(Serial& serial, uint8_t speedIndex, uint16_t divisor);
void selectRate(Serial& serial, uint32_t bitsPerSecond, uint8_t speedIndex);

// The line set to the selected speed with DTR and RTS on (it is 8N1 from its open);
// the speed index the time-to-send estimate uses follows the line's.
void programLine(Serial& serial);
// A break condition for three quiet units' time while the line falls quiet for
// three units, then DTR and RTS on.
void sendBreak(Serial& serial);
// The break, then DTR and RTS off for three quiet units (a modem that follows DTR
// hangs up), and on again.
void dropLine(Serial& serial);

}  // namespace vandro
