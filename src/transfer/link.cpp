#include "transfer/link.h"

#include <algorithm>
#include <array>

#include "core/loop_entry.h"
#include "core/options.h"
#include "transfer/transfer.h"
#include "console/console.h"
#include "serial/serial.h"
#include "transfer/crc.h"

namespace vandro {

bool quiet(const Transfer& t) { return optionGiven(t.work, 'Q'); }

void printUnlessQuiet(Transfer& t, std::string_view text) {
    if (!quiet(t)) printText(t.console, text);
}

Micros waitUnitDuration(const Transfer& t) {
    const uint16_t polls = t.shortWaitUnit ? t.work.command.shortWaitCount : t.work.command.longWaitCount;
    return transferPollsToDuration(polls);
}

namespace {

void foldIntoChecks(Transfer& t, uint8_t byte) {
    updateCrc(t, byte);
    t.recordChecksum = static_cast<uint8_t>(t.recordChecksum + byte);
}

bool viewReceived(const Transfer& t) {
    return optionGiven(t.work, 'R') || (optionGiven(t.work, 'V') && t.fields.inRecordData);
}

bool viewSent(const Transfer& t) {
    return optionGiven(t.work, 'S') || (optionGiven(t.work, 'V') && t.fields.inRecordData);
}

// The next byte already received, passing over ACK and '.' while a name comes in.
// Before a wait only the bytes taken in already are looked at: the wait itself looks
// at the device, so a look of its own would cost a system call that finds nothing.
std::optional<uint8_t> takeWaitingByte(Transfer& t, bool beforeWait = false) {
    while (beforeWait ? isReceiveBuffered(t.serial) : isReceiveReady(t.serial)) {
        const uint8_t byte = readData(t.serial);
        if (t.ignoreAckAndDot && (byte == ACK || byte == '.')) continue;
        return byte;
    }
    return std::nullopt;
}

uint8_t acceptByte(Transfer& t, uint8_t byte) {
    foldIntoChecks(t, byte);
    if (viewReceived(t)) showByte(t.console, byte);
    checkKeyboardAbort(t);
    return byte;
}

// A unit that passed in silence: a remote whose call has dropped will say nothing
// more, so the transfer ends now instead of after its error limit (the bytes that
// came before the drop have all been taken by then).
void cancelWhenCarrierLost(Transfer& t) {
    if (!(t.receiving || t.sending) || t.cancelling) return;
    if (lineCarrier(t.serial) == CarrierState::lost) cancelTransfer(t);
}

// `slice`: the caller waits on after the last unit.
std::optional<uint8_t> receiveWithin(Transfer& t, int count, bool slice) {
    if (auto& kept = t.keptRequest) {
        const uint8_t byte = *kept;
        kept.reset();
        return acceptByte(t, byte);
    }
    // While a transfer runs at speed the byte is there already: no clock is read.
    if (const auto byte = takeWaitingByte(t, true)) return acceptByte(t, *byte);
    for (int unit = 0; unit < count; ++unit) {
        const Micros deadline = t.serial.host.now() + waitUnitDuration(t);
        const unsigned sources = kWaitLine | (slice || unit + 1 < count ? unsigned{kWaitSlice} : 0u);
        while (t.serial.host.now() < deadline) {
            t.serial.host.waitUntil(deadline, sources);
            if (const auto byte = takeWaitingByte(t)) return acceptByte(t, *byte);
        }
        cancelWhenCarrierLost(t);
    }
    checkKeyboardAbort(t);
    return std::nullopt;
}

std::optional<uint8_t> receiveInShortUnit(Transfer& t, bool slice) {
    t.shortWaitUnit = 1;
    const auto got = receiveWithin(t, 1, slice);
    t.shortWaitUnit = 0;
    return got;
}

}  // namespace

std::optional<uint8_t> receiveLinkByte(Transfer& t, uint8_t units) {
    return receiveWithin(t, units == 0 ? 256 : units, false);
}

std::optional<uint8_t> receiveShortUnit(Transfer& t) { return receiveInShortUnit(t, false); }

std::optional<uint8_t> receiveShortSlice(Transfer& t) { return receiveInShortUnit(t, true); }

// The view shows every byte and the name exchange passes over some: both go byte by
// byte. Otherwise a run goes through the checks in one pass, and the keyboard is
// looked at once per run instead of once per byte.
bool byteByByte(const Transfer& t, bool received) {
    return t.ignoreAckAndDot || (received ? viewReceived(t) : viewSent(t));
}

void awaitFrameRest(Transfer& t, int count) {
    if (!byteByByte(t, true)) awaitRun(t.serial, static_cast<size_t>(count));
}

bool receiveLinkBlock(Transfer& t, uint8_t* into, int size, int checkBytes) {
    const bool single = byteByByte(t, true);
    int got = 0;
    while (got < size) {
        if (!single) {
            const size_t run = readWaiting(t.serial, into + got, static_cast<size_t>(size - got));
            if (run > 0) {
                foldBlockIntoChecks(t, into + got, run);
                got += static_cast<int>(run);
                checkKeyboardAbort(t);
                continue;
            }
            const int toCome = size - got + checkBytes;
            awaitRun(t.serial, static_cast<size_t>(toCome));
        }
        const auto byte = receiveLinkByte(t, 1);
        if (!byte) return false;
        into[got++] = *byte;
    }
    return true;
}

void sendLinkBlock(Transfer& t, const uint8_t* bytes, int size) {
    if (byteByByte(t, false)) {
        for (int i = 0; i < size; ++i) sendLinkByte(t, bytes[i]);
        return;
    }
    foldBlockIntoChecks(t, bytes, static_cast<size_t>(size));
    while (!isTransmitReady(t.serial)) t.serial.host.waitUntil(t.serial.host.now() + Micros(10000), 0);
    writeData(t.serial, bytes, static_cast<size_t>(size));
}

void sendLinkByte(Transfer& t, uint8_t byte) {
    if (viewSent(t)) showByte(t.console, byte);
    foldIntoChecks(t, byte);
    while (!isTransmitReady(t.serial)) t.serial.host.waitUntil(t.serial.host.now() + Micros(10000), 0);
    writeData(t.serial, byte);
}

void checkKeyboardAbort(Transfer& t) {
    if (quiet(t)) return;
    if (!keyReady(t.console)) return;
    // The key that is there, whatever it is: readKey would pass over a NUL and then
    // wait for another key in the middle of a transfer.
    if ((t.serial.host.takeKey() & 0x7F) == CTL_X) cancelTransfer(t);
}

void flushKeepingRequest(Transfer& t) {
    const auto request = flushReceiverKeeping(t.serial, [](uint8_t b) { return b == CRC_REQUEST || b == NAK; });
    if (request) t.keptRequest = request;
}

// A remote side that never falls silent is given up on as the serial driver's waits
// for a quiet line give up, and the work goes on as after quiet; CTL-X is heard
// throughout.
void waitForQuiet(Transfer& t) {
    discardUntilQuiet(t.serial, waitUnitDuration(t), [&t] { return receiveLinkByte(t, 1).has_value(); });
}

namespace {

// What lrzsz sends: ten of each.
constexpr size_t kCancelCans = 10;

constexpr std::array<uint8_t, 2 * kCancelCans> kCancelBytes = [] {
    std::array<uint8_t, 2 * kCancelCans> bytes{};
    for (size_t i = 0; i < kCancelCans; ++i) {
        bytes[i] = CAN;
        bytes[kCancelCans + i] = BS;
    }
    return bytes;
}();

Micros longUnitDuration(const Transfer& t) { return transferPollsToDuration(t.work.command.longWaitCount); }

// The program is on its way out: a line that does not fall quiet is left after this
// many long units in all.
constexpr int kWayOutQuietUnits = 2;

// A byte within `wait`, dropped unseen; no key is looked at.
bool dropOneWithin(Transfer& t, Micros wait) {
    const Micros deadline = t.serial.host.now() + wait;
    for (;;) {
        if (isReceiveReady(t.serial)) {
            readData(t.serial);
            return true;
        }
        if (t.serial.host.now() >= deadline) return false;
        t.serial.host.waitUntil(deadline, kWaitLine);
    }
}

}  // namespace

void sendCancelBytes(Transfer& t) {
    for (const uint8_t byte : kCancelBytes) sendLinkByte(t, byte);
}

void writeCancelBytes(Transfer& t) {
    // A line that takes nothing now would hold the way out.
    if (isTransmitReady(t.serial)) writeData(t.serial, kCancelBytes.data(), kCancelBytes.size());
}

void dropUntilQuiet(Transfer& t) {
    const Micros unit = longUnitDuration(t);
    const Micros limit = t.serial.host.now() + kWayOutQuietUnits * unit;
    while (t.serial.host.now() < limit && dropOneWithin(t, std::min(unit, limit - t.serial.host.now()))) {
    }
}

}  // namespace vandro
