#include "transfer/xmodem_receive.h"

#include "core/loop_entry.h"
#include "transfer/transfer.h"
#include "console/console.h"
#include "serial/serial.h"
#include "transfer/crc.h"
#include "transfer/link.h"
#include "transfer/send_time.h"
#include "transfer/transfer_files.h"

namespace vandro {

namespace {

constexpr int kSohScanAttempts = 160;
constexpr uint8_t kFirstByteUnits = 10;
constexpr uint8_t kErrorLimit = 10;
constexpr uint8_t kChecksumFallbackAt = 6;

enum class Outcome { newRecord, endOfFile, endToConfirm, repeated, failed };

Outcome reportFailure(Transfer& t, std::string_view text) {
    if (!quiet(t)) {
        printText(t.console, text);
        reportErrorCount(t);
    }
    return Outcome::failed;
}

// A sender that never answers 'C' is taken for one that only knows checksums, for
// the rest of this transfer and for every later receive of the run.
Outcome timedOut(Transfer& t) {
    reportFailure(t, "\r\n++ Timeout ");
    if (t.fields.errorCount == kChecksumFallbackAt && !t.firstSohSeen && t.crcInEffect) {
        t.crcInEffect = 0;
        t.cfg.set_crcMode(0);
        printUnlessQuiet(t, "** Switching to Checksum mode **\r\x07\n");
    }
    return Outcome::failed;
}

Outcome notSoh(Transfer& t, uint8_t byte) {
    if (!quiet(t)) {
        printText(t.console, "\r\n");
        printHexByte(t.console, byte);
        printText(t.console, "H received not SOH - ");
        reportErrorCount(t);
    }
    return Outcome::failed;
}

int checkBytes(const TransferState& t) { return t.crcInEffect ? 2 : 1; }

// The data bytes of a block (128 into the default DTA, 1024 into longBlock);
// false on a time-out.
bool receiveData(Transfer& t, bool longBlock) {
    uint8_t* record = longBlock ? t.longBlock.data() : t.work.defaultDta();
    const int size = longBlock ? kLongBlockSize : kRecordSize;
    t.fields.inRecordData = 1;
    resetRecordChecks(t.recordCrc, t.recordChecksum);
    const bool complete = receiveLinkBlock(t, record, size, checkBytes(t));
    t.fields.inRecordData = 0;
    return complete;
}

Outcome checkSequence(Transfer& t) {
    TransferFields& f = t.fields;
    const uint8_t last = f.lastBlockNumber;
    if (f.receivedRecordNumber == last) {
        // The sender missed our acknowledgement and sent the last record again.
        sendAck(t);
        return Outcome::repeated;
    }
    if (f.receivedRecordNumber == static_cast<uint8_t>(last + 1)) return Outcome::newRecord;
    cancelTransfer(t);
}

// The sender waits for our answer before it sends again, so a byte that has come
// in after a frame's last check byte means the frame was not the one sent: shifted
// by a byte lost or doubled, or a CRC frame read as a checksum frame, whose check
// value may match by chance. Only what is taken in already is looked at.
bool byteAfterFrame(Transfer& t) { return isReceiveBuffered(t.serial); }

// After the SOH or STX: header, data, check value, sequence.
Outcome receiveFrame(Transfer& t, uint8_t start) {
    t.firstSohSeen = 1;
    // The number, its complement, the data and the check value.
    const bool longBlock = start == STX;
    awaitFrameRest(t, 2 + (longBlock ? kLongBlockSize : kRecordSize) + checkBytes(t));
    const auto number = receiveLinkByte(t, 1);
    if (!number) return timedOut(t);
    const auto complement = receiveLinkByte(t, 1);
    if (!complement) return timedOut(t);
    if (*complement != static_cast<uint8_t>(~*number)) return reportFailure(t, "\r\n++ Bad record # in header ");
    t.fields.receivedRecordNumber = *number;
    // A 1K block's check is a CRC: the checksum mode's sum over 1024 bytes is too weak.
    if (longBlock && !t.crcInEffect) return reportFailure(t, "\r\n++ 1K block needs CRC mode (TCC) ");
    if (!receiveData(t, longBlock)) return timedOut(t);
    if (t.crcInEffect) {
        // Both CRC bytes, high first, run through the CRC: a good record leaves zero.
        for (int i = 0; i < 2; ++i)
            if (!receiveLinkByte(t, 1)) return timedOut(t);
        if (!crcIsZero(t) || byteAfterFrame(t)) return reportFailure(t, "\r\n++ CRC error ");
    } else {
        const uint8_t sum = t.recordChecksum;
        const auto got = receiveLinkByte(t, 1);
        if (!got) return timedOut(t);
        if (*got != sum || byteAfterFrame(t)) return reportFailure(t, "\r\n++ CHECKSUM error ");
    }
    const Outcome outcome = checkSequence(t);
    t.longBlockTaken = longBlock;
    return outcome;
}

bool startsBlock(const std::optional<uint8_t>& byte) { return byte && (*byte == SOH || *byte == STX); }

// An EOT that nothing follows at once. One byte of noise can be such an EOT, so
// the first is answered with NAK: a sender that has ended says EOT again (every
// sender repeats it until it is acknowledged), and that second one is the end.
Outcome endOfFileSaid(Transfer& t, bool& endPending) {
    if (endPending) return Outcome::endOfFile;
    endPending = true;
    sendLinkByte(t, NAK);
    return Outcome::endToConfirm;
}

// One wait for a record: the first byte, the scan for SOH (or STX), the frame.
// `endPending`: an EOT came and was answered with NAK. Two CANs in a row where a
// block should begin are the sender's cancel; a single one is scanned over.
Outcome receiveAttempt(Transfer& t, bool& endPending) {
    CancelFromLine cancel;
    const auto next = [&t, &cancel] {
        const auto got = receiveShortUnit(t);
        if (cancel.heard(got)) cancelTransfer(t);
        return got;
    };
    auto got = receiveLinkByte(t, kFirstByteUnits);
    if (!got) return timedOut(t);
    cancel.heard(got);  // the first of a row, never its second
    int attempt = 1;
    if (*got == EOT) {
        // A sender that has ended waits in silence for our answer. A byte hard on
        // the heels of the EOT means it was none: a frame whose SOH the line lost
        // and whose number is 4, or noise; the scan goes on over it.
        got = next();
        if (!got || *got == EOT) return endOfFileSaid(t, endPending);
        attempt = 2;
    }
    for (; !startsBlock(got); ++attempt) {
        if (attempt == kSohScanAttempts) return got ? notSoh(t, *got) : timedOut(t);
        got = next();
    }
    // The sender is still sending blocks: the EOT before was noise.
    endPending = false;
    return receiveFrame(t, *got);
}

// After any error: let the line fall silent, ask again, count.
void retryAfterError(Transfer& t) {
    waitForQuiet(t);
    checkKeyboardAbort(t);
    sendLinkByte(t, t.crcInEffect && !t.firstSohSeen ? CRC_REQUEST : NAK);
}

// One record into the buffer, shown and counted.
void storeCounted(Transfer& t) {
    TransferFields& f = t.fields;
    if (!quiet(t)) printProgress(t, "Received # ", static_cast<uint16_t>(f.recordCount + 1));
    storeRecord(t);
    ++f.recordCount;
}

// The block just taken: a 1K block goes through the default DTA as its eight
// records, so that the counts shown, the buffer's bursts and a full disk go as
// for records.
void storeBlock(Transfer& t) {
    t.fields.lastBlockNumber = t.fields.receivedRecordNumber;
    if (!t.longBlockTaken) {
        storeCounted(t);
        return;
    }
    for (int at = 0; at < kLongBlockSize; at += kRecordSize) {
        copyRecord(&t.longBlock[at], t.work.defaultDta());
        storeCounted(t);
    }
}

}  // namespace

bool receiveRecord(Transfer& t) {
    TransferFields& f = t.fields;
    bool endPending = false;
    for (;;) {
        f.errorCount = 1;
        for (;;) {
            const Outcome outcome = receiveAttempt(t, endPending);
            if (outcome == Outcome::newRecord) return true;
            if (outcome == Outcome::endOfFile) return false;
            if (outcome == Outcome::endToConfirm) continue;
            if (outcome == Outcome::repeated) break;
            retryAfterError(t);
            if (++f.errorCount < kErrorLimit) continue;
            if (t.cfg.autoAbortOnErrors()) cancelTransfer(t);
            askQuitOrRetry(t);
            break;
        }
    }
}

void receiveFile(Transfer& t) {
    if (!quiet(t)) printText(t.console, t.crcInEffect ? "CRC in effect\r\n" : "Checksum in effect\r\n");
    printText(t.console, "Waiting.....");
    sendLinkByte(t, t.crcInEffect ? CRC_REQUEST : NAK);
    while (receiveRecord(t)) {
        storeBlock(t);
        sendAck(t);
    }
    flushTransferBuffer(t);
    sendAck(t);
    closeTransferFile(t);
}

}  // namespace vandro
