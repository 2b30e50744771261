// The 8250's register operations, kept as registers (line control with DLAB, the
// divisor latch, modem control, the last received byte) and mapped onto a Line:
// the divisor becomes the line speed, MCR bits 0/1 become DTR/RTS, LCR bit 6 the
// break condition. Nothing here waits.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/line.h"

namespace vandro {

class Uart {
public:
    explicit Uart(Line& line) : line_(line) {}

    static constexpr uint8_t kReceiveReady = 0x01;
    static constexpr uint8_t kTransmitEmpty = 0x20;

    uint8_t readLineStatus();
    bool isReceiveReady() { return line_.readable(); }
    // A received byte already taken in from the device: no look at the device.
    bool isReceiveBuffered() { return line_.buffered(); }
    // Written bytes are queued by the line; the transmitter is busy only while the
    // line itself cannot take more.
    bool isTransmitReady() { return line_.writable(); }
    // With no new byte waiting this returns the last byte received again.
    uint8_t readData();
    void writeData(uint8_t byte);
    // Block forms for a transfer's busy path: the received bytes already waiting (up
    // to `most`, as that many readData calls would give them), and a run to send.
    size_t readWaiting(uint8_t* into, size_t most);
    void writeData(const uint8_t* bytes, size_t count) { line_.write(bytes, count); }
    // The next `count` bytes are read as one run: see Line::awaitRun.
    void awaitRun(size_t count) { line_.awaitRun(count); }
    void writeDivisorLatch(uint16_t divisor);
    // A baud-rate generator that makes any rate, not only 115200 / divisor.
    void writeRate(uint32_t bitsPerSecond) { line_.setSpeed(bitsPerSecond); }
    void writeLineControl(uint8_t value);
    uint8_t readLineControl() const { return lineControl_; }
    void writeModemControl(uint8_t value);
    uint8_t modemControl() const { return modemControl_; }
    uint16_t divisor() const { return divisor_; }

    Line& line() { return line_; }

private:
    Line& line_;
    uint8_t lineControl_ = 0x03;
    uint8_t modemControl_ = 0x03;
    uint16_t divisor_ = 96;
    uint8_t lastReceived_ = 0;
};

}  // namespace vandro
