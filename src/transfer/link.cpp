#include "transfer/link.h"

#include <algorithm>
#include <array>

#include "core/loop_entry.h"
#include "core/options.h"
#include "core/program.h"
#include "console/console.h"
#include "serial/serial.h"
#include "transfer/crc.h"

namespace vandro {

bool quiet(const Program& p) { return optionGiven(p, 'Q'); }

void printUnlessQuiet(Program& p, std::string_view text) {
    if (!quiet(p)) printText(p.console, text);
}

Micros waitUnitDuration(const Program& p) {
    const uint16_t polls = p.transfer.shortWaitUnit ? p.command.shortWaitCount : p.command.longWaitCount;
    return transferPollsToDuration(polls);
}

namespace {

void foldIntoChecks(Program& p, uint8_t byte) {
    updateCrc(p, byte);
    p.transfer.recordChecksum = static_cast<uint8_t>(p.transfer.recordChecksum + byte);
}

bool viewReceived(const Program& p) {
    return optionGiven(p, 'R') || (optionGiven(p, 'V') && p.transfer.fields.inRecordData);
}

bool viewSent(const Program& p) {
    return optionGiven(p, 'S') || (optionGiven(p, 'V') && p.transfer.fields.inRecordData);
}

// The next byte already received, passing over ACK and '.' while a name comes in.
// Before a wait only the bytes taken in already are looked at: the wait itself looks
// at the device, so a look of its own would cost a system call that finds nothing.
std::optional<uint8_t> takeWaitingByte(Program& p, bool beforeWait = false) {
    while (beforeWait ? isReceiveBuffered(p.serial) : isReceiveReady(p.serial)) {
        const uint8_t byte = readData(p.serial);
        if (p.transfer.ignoreAckAndDot && (byte == ACK || byte == '.')) continue;
        return byte;
    }
    return std::nullopt;
}

uint8_t acceptByte(Program& p, uint8_t byte) {
    foldIntoChecks(p, byte);
    if (viewReceived(p)) showByte(p.console, byte);
    checkKeyboardAbort(p);
    return byte;
}

// A unit that passed in silence: a remote whose call has dropped will say nothing
// more, so the transfer ends now instead of after its error limit (the bytes that
// came before the drop have all been taken by then).
void cancelWhenCarrierLost(Program& p) {
    const TransferState& t = p.transfer;
    if (!(t.receiving || t.sending) || t.cancelling) return;
    if (lineCarrier(p.serial) == CarrierState::lost) cancelTransfer(p);
}

// `slice`: the caller waits on after the last unit.
std::optional<uint8_t> receiveWithin(Program& p, int count, bool slice) {
    if (auto& kept = p.transfer.keptRequest) {
        const uint8_t byte = *kept;
        kept.reset();
        return acceptByte(p, byte);
    }
    // While a transfer runs at speed the byte is there already: no clock is read.
    if (const auto byte = takeWaitingByte(p, true)) return acceptByte(p, *byte);
    for (int unit = 0; unit < count; ++unit) {
        const Micros deadline = p.host.now() + waitUnitDuration(p);
        const unsigned sources = kWaitLine | (slice || unit + 1 < count ? unsigned{kWaitSlice} : 0u);
        while (p.host.now() < deadline) {
            p.host.waitUntil(deadline, sources);
            if (const auto byte = takeWaitingByte(p)) return acceptByte(p, *byte);
        }
        cancelWhenCarrierLost(p);
    }
    checkKeyboardAbort(p);
    return std::nullopt;
}

std::optional<uint8_t> receiveInShortUnit(Program& p, bool slice) {
    p.transfer.shortWaitUnit = 1;
    const auto got = receiveWithin(p, 1, slice);
    p.transfer.shortWaitUnit = 0;
    return got;
}

}  // namespace

std::optional<uint8_t> receiveLinkByte(Program& p, uint8_t units) {
    return receiveWithin(p, units == 0 ? 256 : units, false);
}

std::optional<uint8_t> receiveShortUnit(Program& p) { return receiveInShortUnit(p, false); }

std::optional<uint8_t> receiveShortSlice(Program& p) { return receiveInShortUnit(p, true); }

// The view shows every byte and the name exchange passes over some: both go byte by
// byte. Otherwise a run goes through the checks in one pass, and the keyboard is
// looked at once per run instead of once per byte.
bool byteByByte(const Program& p, bool received) {
    return p.transfer.ignoreAckAndDot || (received ? viewReceived(p) : viewSent(p));
}

void awaitFrameRest(Program& p, int count) {
    if (!byteByByte(p, true)) awaitRun(p.serial, static_cast<size_t>(count));
}

bool receiveLinkBlock(Program& p, uint8_t* into, int size, int checkBytes) {
    const bool single = byteByByte(p, true);
    int got = 0;
    while (got < size) {
        if (!single) {
            const size_t run = readWaiting(p.serial, into + got, static_cast<size_t>(size - got));
            if (run > 0) {
                foldBlockIntoChecks(p, into + got, run);
                got += static_cast<int>(run);
                checkKeyboardAbort(p);
                continue;
            }
            const int toCome = size - got + checkBytes;
            awaitRun(p.serial, static_cast<size_t>(toCome));
        }
        const auto byte = receiveLinkByte(p, 1);
        if (!byte) return false;
        into[got++] = *byte;
    }
    return true;
}

void sendLinkBlock(Program& p, const uint8_t* bytes, int size) {
    if (byteByByte(p, false)) {
        for (int i = 0; i < size; ++i) sendLinkByte(p, bytes[i]);
        return;
    }
    foldBlockIntoChecks(p, bytes, static_cast<size_t>(size));
    while (!isTransmitReady(p.serial)) p.host.waitUntil(p.host.now() + Micros(10000), 0);
    writeData(p.serial, bytes, static_cast<size_t>(size));
}

void sendLinkByte(Program& p, uint8_t byte) {
    if (viewSent(p)) showByte(p.console, byte);
    foldIntoChecks(p, byte);
    while (!isTransmitReady(p.serial)) p.host.waitUntil(p.host.now() + Micros(10000), 0);
    writeData(p.serial, byte);
}

void checkKeyboardAbort(Program& p) {
    if (quiet(p)) return;
    if (!keyReady(p.console)) return;
    // The key that is there, whatever it is: readKey would pass over a NUL and then
    // wait for another key in the middle of a transfer.
    if ((p.host.takeKey() & 0x7F) == CTL_X) cancelTransfer(p);
}

void flushKeepingRequest(Program& p) {
    const auto request = flushReceiverKeeping(p.serial, [](uint8_t b) { return b == CRC_REQUEST || b == NAK; });
    if (request) p.transfer.keptRequest = request;
}

// A remote side that never falls silent is given up on as the serial driver's waits
// for a quiet line give up, and the work goes on as after quiet; CTL-X is heard
// throughout.
void waitForQuiet(Program& p) {
    discardUntilQuiet(p.serial, waitUnitDuration(p), [&p] { return receiveLinkByte(p, 1).has_value(); });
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

Micros longUnitDuration(const Program& p) { return transferPollsToDuration(p.command.longWaitCount); }

// The program is on its way out: a line that does not fall quiet is left after this
// many long units in all.
constexpr int kWayOutQuietUnits = 2;

// A byte within `wait`, dropped unseen; no key is looked at.
bool dropOneWithin(Program& p, Micros wait) {
    const Micros deadline = p.host.now() + wait;
    for (;;) {
        if (isReceiveReady(p.serial)) {
            readData(p.serial);
            return true;
        }
        if (p.host.now() >= deadline) return false;
        p.host.waitUntil(deadline, kWaitLine);
    }
}

}  // namespace

void sendCancelBytes(Program& p) {
    for (const uint8_t byte : kCancelBytes) sendLinkByte(p, byte);
}

void writeCancelBytes(Program& p) {
    // A line that takes nothing now would hold the way out.
    if (isTransmitReady(p.serial)) writeData(p.serial, kCancelBytes.data(), kCancelBytes.size());
}

void dropUntilQuiet(Program& p) {
    const Micros unit = longUnitDuration(p);
    const Micros limit = p.host.now() + kWayOutQuietUnits * unit;
    while (p.host.now() < limit && dropOneWithin(p, std::min(unit, limit - p.host.now()))) {
    }
}

}  // namespace vandro
