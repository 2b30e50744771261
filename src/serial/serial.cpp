#include "serial/serial.h"

#include "core/loop_entry.h"
#include "core/program.h"
#include "console/console.h"

namespace vandro {

Micros pollsToDuration(uint32_t polls) { return Micros(100000LL * polls / 2583); }

Micros transferPollsToDuration(uint32_t polls) { return Micros(1000000LL * polls / 25584); }

Micros receiveShortDuration(const Program& p) { return pollsToDuration(scaleByClock(p, 63)); }

namespace {

Line& line(Program& p) { return p.host.line(); }

// A divisor divides the classic port's 1.8432 MHz clock by 16: the line runs at this
// many bits a second over the divisor.
constexpr unsigned kDivisorClock = 115200;

}  // namespace

bool isReceiveReady(Program& p) { return line(p).readable(); }
bool isReceiveBuffered(Program& p) { return line(p).buffered(); }
uint8_t readData(Program& p) { return line(p).read(); }
size_t readWaiting(Program& p, uint8_t* into, size_t most) { return line(p).readWaiting(into, most); }
void awaitRun(Program& p, size_t count) { line(p).awaitRun(count); }
bool isTransmitReady(Program& p) { return line(p).writable(); }
void writeData(Program& p, uint8_t byte) { line(p).write(byte); }
void writeData(Program& p, const uint8_t* bytes, size_t count) { line(p).write(bytes, count); }
void flushTransmitter(Program& p) { line(p).flush(); }
CarrierState lineCarrier(Program& p) { return line(p).carrier(); }
unsigned lineBitsPerSecond(Program& p) { return line(p).bitsPerSecond(); }

void waitTransmitReady(Program& p) {
    while (!isTransmitReady(p)) {
        if (keyReady(p)) {
            if (readKey(p) == CTL_E) {
                newLine(p);
                clearToEnd(p);
                fileStillOpenCheck(p);
            }
            continue;
        }
        // The line has no writable event of its own here: look again shortly.
        p.host.waitUntil(p.host.now() + Micros(10000), kWaitKey);
    }
}

void sendByte(Program& p, uint8_t byte) {
    waitTransmitReady(p);
    writeData(p, byte);
}

namespace {

// A wait for a quiet line that the line never gives (a remote that floods) goes on
// this long after its own length, for a remote that is merely slow to finish; once a
// wait has given up, the next ones end at their length until one finds the quiet.
constexpr Micros kQuietOverrun{2000000};

// What one flush of the receiver discards at most: far more than the device and the
// line's buffer hold, so a flush that ends there met a line that never stops.
constexpr int kMostFlushed = 1 << 16;

}  // namespace

Micros quietWaitEnd(Program& p, Micros length) {
    return p.host.now() + length + (p.serial.lineFloods ? Micros(0) : kQuietOverrun);
}

bool quietWaitGivesUp(Program& p, Micros giveUp) {
    heedSignals(p);
    if (p.host.now() < giveUp) return false;
    p.serial.lineFloods = true;
    return true;
}

void quietWaitDone(Program& p) { p.serial.lineFloods = false; }

void heedSignals(Program& p) { static_cast<void>(p.host.keyReady()); }

std::optional<uint8_t> flushReceiverKeeping(Program& p, bool (*wanted)(uint8_t)) {
    std::optional<uint8_t> kept;
    for (int dropped = 0; dropped < kMostFlushed && isReceiveReady(p); ++dropped) {
        const uint8_t byte = readData(p);
        if (wanted != nullptr && wanted(byte)) kept = byte;
    }
    return kept;
}

void flushReceiver(Program& p) { static_cast<void>(flushReceiverKeeping(p, nullptr)); }

std::optional<uint8_t> receiveShort(Program& p) {
    const Micros deadline = p.host.now() + receiveShortDuration(p);
    for (;;) {
        if (isReceiveReady(p)) return static_cast<uint8_t>(readData(p) & 0x7F);
        if (p.host.now() >= deadline) return std::nullopt;
        p.host.waitUntil(deadline, kWaitLine);
    }
}

void quietDelay(Program& p, uint8_t units) {
    int unitsLeft = units;
    // A byte restarts the unit; a unit that passes in silence counts.
    discardUntilQuiet(p, receiveShortDuration(p) * units, [&] { return receiveShort(p) || --unitsLeft > 0; });
}

void pauseFor(Program& p, Micros duration) {
    const Micros until = p.host.now() + duration;
    while (p.host.now() < until) p.host.waitUntil(until, 0);
}

void settlePause(Program& p) { pauseFor(p, Micros(300000)); }

void programLine(Program& p) {
    p.cfg.set_modemSpeedIndex(p.serial.lineSpeedIndex);
    if (p.serial.lineRate != 0)
        line(p).setSpeed(p.serial.lineRate);
    else if (p.serial.lineDivisor != 0)
        line(p).setSpeed(kDivisorClock / p.serial.lineDivisor);
    line(p).setModemControl(true, true);
}

namespace {

// A byte that came in as the quiet ended is not left pending: two at most go, and a
// remote that talks on is heard from its next byte.
void dropPendingBytes(Program& p) {
    for (int i = 0; i < 2 && isReceiveReady(p); ++i) readData(p);
}

}  // namespace

void sendBreak(Program& p) {
    // The 300 ms carry a real break condition on the line.
    line(p).setBreak(true);
    quietDelay(p, 3);
    line(p).setBreak(false);
    line(p).setModemControl(true, true);
    dropPendingBytes(p);
}

void dropLine(Program& p) {
    sendBreak(p);
    line(p).setModemControl(false, false);
    quietDelay(p, 3);
    line(p).setModemControl(true, true);
    dropPendingBytes(p);
}

}  // namespace vandro
