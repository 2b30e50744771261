#include "serial/serial.h"

#include <algorithm>

#include "core/loop_entry.h"
#include "console/console.h"

namespace vandro {

Micros pollsToDuration(uint32_t polls) { return Micros(100000LL * polls / 2583); }

Micros transferPollsToDuration(uint32_t polls) { return Micros(1000000LL * polls / 25584); }

Micros receiveShortDuration(const Serial& serial) { return pollsToDuration(scaleByClock(serial.console, 63)); }

namespace {

Line& line(Serial& serial) { return serial.host.line(); }

size_t takeReturned(Serial& serial, uint8_t* into, size_t most) {
    const size_t count = std::min(most, serial.returned.size());
    const auto end = serial.returned.begin() + static_cast<std::ptrdiff_t>(count);
    std::copy(serial.returned.begin(), end, into);
    serial.returned.erase(serial.returned.begin(), end);
    return count;
}

// A divisor divides the classic port's 1.8432 MHz clock by 16: the line runs at this
// many bits a second over the divisor.
constexpr unsigned kDivisorClock = 115200;

}  // namespace

// The line's own buffer first; only when it is empty does the line look at its
// device (and push what is queued, and reopen a device that went away).
bool isReceiveReady(Serial& serial) {
    if (isReceiveBuffered(serial)) return true;
    line(serial).service();
    return line(serial).readable();
}
bool isReceiveBuffered(Serial& serial) { return !serial.returned.empty() || line(serial).readable(); }
uint8_t readData(Serial& serial) {
    uint8_t byte = 0;
    static_cast<void>(readWaiting(serial, &byte, 1));
    return byte;
}
size_t readWaiting(Serial& serial, uint8_t* into, size_t most) {
    if (!serial.returned.empty()) return takeReturned(serial, into, most);
    return line(serial).read(into, most);
}
void returnToLine(Serial& serial, const uint8_t* bytes, size_t count) {
    serial.returned.insert(serial.returned.end(), bytes, bytes + count);
}
void awaitRun(Serial& serial, size_t count) {
    if (LinePacing* pacing = line(serial).pacing()) pacing->awaitRun(count);
}
bool isTransmitReady(Serial& serial) {
    if (line(serial).writable()) return true;
    line(serial).service();
    return line(serial).writable();
}
void writeData(Serial& serial, uint8_t byte) { line(serial).write(&byte, 1); }
void writeData(Serial& serial, const uint8_t* bytes, size_t count) { line(serial).write(bytes, count); }
void flushTransmitter(Serial& serial) { line(serial).flush(); }
CarrierState lineCarrier(Serial& serial) { return line(serial).carrier(); }
unsigned lineBitsPerSecond(Serial& serial) { return line(serial).bitsPerSecond(); }

void waitTransmitReady(Serial& serial) {
    while (!isTransmitReady(serial)) {
        if (keyReady(serial.console)) {
            if (readKey(serial.console) == CTL_E) {
                newLine(serial.console);
                clearToEnd(serial.console);
                abandon(Next::fileStillOpenCheck());
            }
            continue;
        }
        // The line has no writable event of its own here: look again shortly.
        serial.host.waitUntil(serial.host.now() + Micros(10000), kWaitKey);
    }
}

void sendByte(Serial& serial, uint8_t byte) {
    waitTransmitReady(serial);
    writeData(serial, byte);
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

Micros quietWaitEnd(Serial& serial, Micros length) {
    return serial.host.now() + length + (serial.lineFloods ? Micros(0) : kQuietOverrun);
}

bool quietWaitGivesUp(Serial& serial, Micros giveUp) {
    heedSignals(serial);
    if (serial.host.now() < giveUp) return false;
    serial.lineFloods = true;
    return true;
}

void quietWaitDone(Serial& serial) { serial.lineFloods = false; }

void heedSignals(Serial& serial) { static_cast<void>(serial.host.keyReady()); }

std::optional<uint8_t> flushReceiverKeeping(Serial& serial, bool (*wanted)(uint8_t)) {
    std::optional<uint8_t> kept;
    for (int dropped = 0; dropped < kMostFlushed && isReceiveReady(serial); ++dropped) {
        const uint8_t byte = readData(serial);
        if (wanted != nullptr && wanted(byte)) kept = byte;
    }
    return kept;
}

void flushReceiver(Serial& serial) { static_cast<void>(flushReceiverKeeping(serial, nullptr)); }

std::optional<uint8_t> receiveShort(Serial& serial) {
    const Micros deadline = serial.host.now() + receiveShortDuration(serial);
    for (;;) {
        if (isReceiveReady(serial)) return static_cast<uint8_t>(readData(serial) & 0x7F);
        if (serial.host.now() >= deadline) return std::nullopt;
        serial.host.waitUntil(deadline, kWaitLine);
    }
}

void quietDelay(Serial& serial, uint8_t units) {
    int unitsLeft = units;
    // A byte restarts the unit; a unit that passes in silence counts.
    discardUntilQuiet(serial, receiveShortDuration(serial) * units,
                      [&] { return receiveShort(serial) || --unitsLeft > 0; });
}

void pauseFor(Serial& serial, Micros duration) {
    const Micros until = serial.host.now() + duration;
    while (serial.host.now() < until) serial.host.waitUntil(until, 0);
}

void settlePause(Serial& serial) { pauseFor(serial, Micros(300000)); }

void selectDivisor(Serial& serial, uint8_t speedIndex, uint16_t divisor) {
    serial.lineSpeedIndex = speedIndex;
    serial.lineDivisor = divisor;
    serial.lineRate = 0;
}

void selectRate(Serial& serial, uint32_t bitsPerSecond, uint8_t speedIndex) {
    serial.lineRate = bitsPerSecond;
    serial.lineSpeedIndex = speedIndex;
}

void programLine(Serial& serial) {
    serial.cfg.set_modemSpeedIndex(serial.lineSpeedIndex);
    if (serial.lineRate != 0)
        line(serial).setSpeed(serial.lineRate);
    else if (serial.lineDivisor != 0)
        line(serial).setSpeed(kDivisorClock / serial.lineDivisor);
    line(serial).setModemControl(true, true);
}

namespace {

// A byte that came in as the quiet ended is not left pending: two at most go, and a
// remote that talks on is heard from its next byte.
void dropPendingBytes(Serial& serial) {
    for (int i = 0; i < 2 && isReceiveReady(serial); ++i) readData(serial);
}

}  // namespace

void sendBreak(Serial& serial) {
    // A real break condition for the three units' time; the line keeps quiet for
    // them, what the remote sends meanwhile is discarded.
    line(serial).sendBreak(receiveShortDuration(serial) * 3);
    quietDelay(serial, 3);
    line(serial).setModemControl(true, true);
    dropPendingBytes(serial);
}

void dropLine(Serial& serial) {
    sendBreak(serial);
    line(serial).setModemControl(false, false);
    quietDelay(serial, 3);
    line(serial).setModemControl(true, true);
    dropPendingBytes(serial);
}

}  // namespace vandro
