#include "serial/serial.h"

#include "core/loop_entry.h"
#include "core/program.h"
#include "console/console.h"

namespace vandro {

Micros pollsToDuration(uint32_t polls) { return Micros(100000LL * polls / 2583); }

Micros receiveShortDuration(const Program& p) { return pollsToDuration(scaleByClock(p, 63)); }

bool isReceiveReady(Program& p) { return p.uart.isReceiveReady(); }
uint8_t readData(Program& p) { return p.uart.readData(); }
bool isTransmitReady(Program& p) { return p.uart.isTransmitReady(); }
void writeData(Program& p, uint8_t byte) { p.uart.writeData(byte); }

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

void flushReceiver(Program& p) {
    while (isReceiveReady(p)) readData(p);
}

std::optional<uint8_t> receiveShort(Program& p) {
    const Micros deadline = p.host.now() + receiveShortDuration(p);
    for (;;) {
        if (isReceiveReady(p)) return static_cast<uint8_t>(readData(p) & 0x7F);
        if (p.host.now() >= deadline) return std::nullopt;
        p.host.waitUntil(deadline, kWaitLine);
    }
}

void quietDelay(Program& p, uint8_t units) {
    for (int i = 0; i < units; ++i)
        while (receiveShort(p)) {
        }
}

void pauseFor(Program& p, Micros duration) {
    const Micros until = p.host.now() + duration;
    while (p.host.now() < until) p.host.waitUntil(until, 0);
}

void settlePause(Program& p) { pauseFor(p, Micros(300000)); }

void programUart(Program& p) {
    p.cfg.set_modemSpeedIndex(p.serial.lineSpeedIndex);
    p.uart.readLineStatus();
    p.uart.writeLineControl(0x03);
    const uint8_t v = p.uart.readLineControl();
    p.uart.writeLineControl(v | 0x80);
    if (p.serial.lineRate != 0)
        p.uart.writeRate(p.serial.lineRate);
    else
        p.uart.writeDivisorLatch(p.serial.lineDivisor);
    p.uart.writeLineControl(v);
    p.uart.writeModemControl(0x03);
}

void sendBreak(Program& p) {
    // The 300 ms carry a real break condition on the line.
    p.uart.writeLineControl(p.uart.readLineControl() | 0x40);
    quietDelay(p, 3);
    p.uart.writeLineControl(p.uart.readLineControl() & ~0x40);
    p.uart.writeModemControl(0x03);
    readData(p);
    readData(p);
}

void dropLine(Program& p) {
    sendBreak(p);
    p.uart.writeModemControl(0x00);
    quietDelay(p, 3);
    p.uart.writeModemControl(0x03);
    readData(p);
    readData(p);
}

}  // namespace vandro
