#include "transfer/stream_link.h"

#include <algorithm>

#include "console/console.h"
#include "core/ascii.h"
#include "platform/host.h"
#include "serial/serial.h"
#include "transfer/link.h"

namespace vandro {

namespace {

// While bytes flow the keyboard and the carrier are looked at this often: a key
// costs a look at the console, the carrier a call into the line's driver.
constexpr Micros kLookInterval{20000};
// How long the cancel waits for a line that takes no more.
constexpr Micros kCancelGetsOut{2000000};
// The count line is rewritten at most this often.
constexpr Micros kShowInterval{250000};

}  // namespace

void LinePort::lookAround(bool waiting) {
    if (stopped_ != protocol::Interruption::none) return;
    const Micros now = t_.serial.host.now();
    if (!waiting && now - lastLook_ < kLookInterval) return;
    lastLook_ = now;
    try {
        while (keyReady(t_.console)) {
            // Whatever key it is, as the classic transfer takes it: only CTL-X acts.
            if ((t_.serial.host.takeKey() & 0x7F) == CTL_X) {
                stopped_ = protocol::Interruption::userCancel;
                return;
            }
        }
    } catch (const EndRequested& end) {
        signal_ = end.signal;
        stopped_ = protocol::Interruption::endingSignal;
        return;
    }
    if (lineCarrier(t_.serial) == CarrierState::lost) stopped_ = protocol::Interruption::carrierLost;
}

size_t LinePort::receive(uint8_t* into, size_t most, Micros deadline) {
    return receiveWithin(into, most, deadline, true);
}

size_t LinePort::receiveAfterStop(uint8_t* into, size_t most, Micros deadline) {
    if (signal_) return 0;
    return receiveWithin(into, most, deadline, false);
}

size_t LinePort::receiveWithin(uint8_t* into, size_t most, Micros deadline, bool stopsAtInterruption) {
    for (bool waited = false;; waited = true) {
        if (stopsAtInterruption) {
            lookAround(waited);
            if (stopped_ != protocol::Interruption::none) return 0;
        }
        if (isReceiveReady(t_.serial)) return readWaiting(t_.serial, into, most);
        if (t_.serial.host.now() >= deadline) return 0;
        try {
            t_.serial.host.waitUntil(deadline, stopsAtInterruption ? kWaitLine | kWaitKey : kWaitLine);
        } catch (const EndRequested& end) {
            signal_ = end.signal;
            stopped_ = protocol::Interruption::endingSignal;
            return 0;
        }
    }
}

void LinePort::send(const uint8_t* bytes, size_t count) {
    // Once the transfer is being stopped, what the engine sends is its cancel: it must
    // reach the remote side, so a line that takes no more is waited for a while yet.
    std::optional<Micros> giveUp;
    while (!isTransmitReady(t_.serial)) {
        lookAround(true);
        const Micros now = t_.serial.host.now();
        if (stopped_ != protocol::Interruption::none) {
            if (!giveUp) giveUp = now + kCancelGetsOut;
            if (now >= *giveUp) return;
        }
        try {
            t_.serial.host.waitUntil(now + Micros(10000), kWaitKey);
        } catch (const EndRequested& end) {
            signal_ = end.signal;
            stopped_ = protocol::Interruption::endingSignal;
        }
    }
    writeData(t_.serial, bytes, count);
}

void LinePort::flush() { flushTransmitter(t_.serial); }

void LinePort::purge() { flushReceiver(t_.serial); }

void LinePort::giveBack(const uint8_t* bytes, size_t count) { returnToLine(t_.serial, bytes, count); }

Micros LinePort::now() { return t_.serial.host.now(); }

protocol::Interruption LinePort::interruption() {
    lookAround(false);
    return stopped_;
}

void ConsoleView::beginFile() {
    fileStart_ = t_.serial.host.now();
    lastShown_ = Micros(0);
    startBytes_ = 0;
    started_ = false;
    ended_ = false;
    blocks_ = 0;
    bytes_ = 0;
    total_.reset();
}

void ConsoleView::endFile() {
    if (ended_) return;
    ended_ = true;
    if (started_ && !quiet(t_)) show(t_.serial.host.now());
}

void ConsoleView::bytesStored(uint64_t bytes) {
    if (!started_) {
        started_ = true;
        startBytes_ = bytes;
        fileStart_ = t_.serial.host.now();
    }
    bytes_ = std::max(bytes_, bytes);
    // An engine that counts no blocks (ZMODEM's are of any size) shows kilobytes.
    blocks_ = std::max<uint32_t>(blocks_, static_cast<uint32_t>((bytes_ + 1023) / 1024));
}

void ConsoleView::progress(uint32_t blocks, uint64_t bytes, std::optional<uint64_t> total) {
    if (ended_) return;
    const Micros now = t_.serial.host.now();
    if (!started_) {
        // A resumed file starts at its offset: the rate counts what this run moved.
        started_ = true;
        startBytes_ = bytes;
        fileStart_ = now;
    }
    blocks_ = blocks;
    bytes_ = bytes;
    total_ = total;
    if (quiet(t_) || now - lastShown_ < kShowInterval) return;
    show(now);
}

void ConsoleView::show(Micros now) {
    lastShown_ = now;
    Console& c = t_.console;
    consoleOut(c, CR);
    printText(c, verb_);
    printText(c, " # ");
    printUnsigned(c, blocks_);
    printText(c, "  ");
    printUnsigned(c, bytes_);
    if (total_) {
        printText(c, "/");
        printUnsigned(c, *total_);
    }
    printText(c, " bytes");
    const auto elapsed = static_cast<uint64_t>((now - fileStart_).count());
    const uint64_t moved = bytes_ - std::min(bytes_, startBytes_);
    if (elapsed >= 100000 && moved > 0) {
        const uint64_t perSecond = moved * 1000000 / elapsed;
        printText(c, "  ");
        printUnsigned(c, perSecond);
        printText(c, " bytes/s");
        if (total_ && *total_ > bytes_ && perSecond > 0) {
            const uint64_t left = (*total_ - bytes_ + perSecond - 1) / perSecond;
            printText(c, "  ");
            printUnsigned(c, left / 60);
            printText(c, left % 60 < 10 ? ":0" : ":");
            printUnsigned(c, left % 60);
            printText(c, " left");
        }
    }
    printText(c, "  ");
    // Out now: a sender held back by the line waits inside its writes, where the
    // console is not flushed, and the count would show only at the end.
    t_.serial.host.flushConsole();
}

void ConsoleView::notice(std::string_view text) {
    Console& c = t_.console;
    printText(c, "\r\n");
    printText(c, text);
    printText(c, "\r\n");
    t_.serial.host.flushConsole();
}

}  // namespace vandro
