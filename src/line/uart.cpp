/*
 * Turns register reads and writes into calls on the held Line, keeping the control values written
 * and the newest byte received.
 */
#include "line/uart.h"

namespace vandro {

uint8_t Uart::readLineStatus() {
    uint8_t status = kTransmitEmpty;
    if (line_.readable()) status |= kReceiveReady;
    return status;
}

uint8_t Uart::readData() {
    if (line_.readable()) lastReceived_ = line_.read();
    return lastReceived_;
}

void Uart::writeData(uint8_t byte) { line_.write(byte); }

size_t Uart::readWaiting(uint8_t* into, size_t most) {
    const size_t got = line_.readWaiting(into, most);
    // A later readData with nothing waiting must repeat the newest byte of the block.
    if (got > 0) lastReceived_ = into[got - 1];
    return got;
}

void Uart::writeDivisorLatch(uint16_t divisor) {
    divisor_ = divisor;
    // Divisor 96 gives 1200 bps; 0 is stored but sets no speed, since it cannot divide.
    if (divisor != 0) line_.setSpeed(115200u / divisor);
}

void Uart::writeLineControl(uint8_t value) {
    const bool breakWas = lineControl_ & 0x40;
    lineControl_ = value;
    const bool breakNow = value & 0x40;
    if (breakNow != breakWas) line_.setBreak(breakNow);
}

void Uart::writeModemControl(uint8_t value) {
    modemControl_ = value;
    line_.setModemControl(value & 0x01, value & 0x02);
}

}  // namespace vandro
