#include "transfer/xmodem_receive.h"

#include "core/loop_entry.h"
#include "core/program.h"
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

Outcome reportFailure(Program& p, std::string_view text) {
    if (!quiet(p)) {
        printText(p.console, text);
        reportErrorCount(p);
    }
    return Outcome::failed;
}

// A sender that never answers 'C' is taken for one that only knows checksums, for
// the rest of this transfer and for every later receive of the run.
Outcome timedOut(Program& p) {
    reportFailure(p, "\r\n++ Timeout ");
    TransferState& t = p.transfer;
    if (t.fields.errorCount == kChecksumFallbackAt && !t.firstSohSeen && t.crcInEffect) {
        t.crcInEffect = 0;
        p.cfg.set_crcMode(0);
        printUnlessQuiet(p, "** Switching to Checksum mode **\r\x07\n");
    }
    return Outcome::failed;
}

Outcome notSoh(Program& p, uint8_t byte) {
    if (!quiet(p)) {
        printText(p.console, "\r\n");
        printHexByte(p.console, byte);
        printText(p.console, "H received not SOH - ");
        reportErrorCount(p);
    }
    return Outcome::failed;
}

int checkBytes(const TransferState& t) { return t.crcInEffect ? 2 : 1; }

// The data bytes of a block (128 into the default DTA, 1024 into longBlock);
// false on a time-out.
bool receiveData(Program& p, bool longBlock) {
    TransferState& t = p.transfer;
    uint8_t* record = longBlock ? t.longBlock.data() : p.defaultDta();
    const int size = longBlock ? kLongBlockSize : kRecordSize;
    t.fields.inRecordData = 1;
    resetRecordChecks(t.recordCrc, t.recordChecksum);
    const bool complete = receiveLinkBlock(p, record, size, checkBytes(t));
    t.fields.inRecordData = 0;
    return complete;
}

Outcome checkSequence(Program& p) {
    TransferFields& f = p.transfer.fields;
    const uint8_t last = f.lastBlockNumber;
    if (f.receivedRecordNumber == last) {
        // The sender missed our acknowledgement and sent the last record again.
        sendAck(p);
        return Outcome::repeated;
    }
    if (f.receivedRecordNumber == static_cast<uint8_t>(last + 1)) return Outcome::newRecord;
    cancelTransfer(p);
}

// The sender waits for our answer before it sends again, so a byte that has come
// in after a frame's last check byte means the frame was not the one sent: shifted
// by a byte lost or doubled, or a CRC frame read as a checksum frame, whose check
// value may match by chance. Only what is taken in already is looked at.
bool byteAfterFrame(Program& p) { return isReceiveBuffered(p.serial); }

// After the SOH or STX: header, data, check value, sequence.
Outcome receiveFrame(Program& p, uint8_t start) {
    TransferState& t = p.transfer;
    t.firstSohSeen = 1;
    // The number, its complement, the data and the check value.
    const bool longBlock = start == STX;
    awaitFrameRest(p, 2 + (longBlock ? kLongBlockSize : kRecordSize) + checkBytes(t));
    const auto number = receiveLinkByte(p, 1);
    if (!number) return timedOut(p);
    const auto complement = receiveLinkByte(p, 1);
    if (!complement) return timedOut(p);
    if (*complement != static_cast<uint8_t>(~*number)) return reportFailure(p, "\r\n++ Bad record # in header ");
    t.fields.receivedRecordNumber = *number;
    // A 1K block's check is a CRC: the checksum mode's sum over 1024 bytes is too weak.
    if (longBlock && !t.crcInEffect) return reportFailure(p, "\r\n++ 1K block needs CRC mode (TCC) ");
    if (!receiveData(p, longBlock)) return timedOut(p);
    if (t.crcInEffect) {
        // Both CRC bytes, high first, run through the CRC: a good record leaves zero.
        for (int i = 0; i < 2; ++i)
            if (!receiveLinkByte(p, 1)) return timedOut(p);
        if (!crcIsZero(p) || byteAfterFrame(p)) return reportFailure(p, "\r\n++ CRC error ");
    } else {
        const uint8_t sum = t.recordChecksum;
        const auto got = receiveLinkByte(p, 1);
        if (!got) return timedOut(p);
        if (*got != sum || byteAfterFrame(p)) return reportFailure(p, "\r\n++ CHECKSUM error ");
    }
    const Outcome outcome = checkSequence(p);
    t.longBlockTaken = longBlock;
    return outcome;
}

bool startsBlock(const std::optional<uint8_t>& byte) { return byte && (*byte == SOH || *byte == STX); }

// An EOT that nothing follows at once. One byte of noise can be such an EOT, so
// the first is answered with NAK: a sender that has ended says EOT again (every
// sender repeats it until it is acknowledged), and that second one is the end.
Outcome endOfFileSaid(Program& p, bool& endPending) {
    if (endPending) return Outcome::endOfFile;
    endPending = true;
    sendLinkByte(p, NAK);
    return Outcome::endToConfirm;
}

// One wait for a record: the first byte, the scan for SOH (or STX), the frame.
// `endPending`: an EOT came and was answered with NAK. Two CANs in a row where a
// block should begin are the sender's cancel; a single one is scanned over.
Outcome receiveAttempt(Program& p, bool& endPending) {
    CancelFromLine cancel;
    const auto next = [&p, &cancel] {
        const auto got = receiveShortUnit(p);
        if (cancel.heard(got)) cancelTransfer(p);
        return got;
    };
    auto got = receiveLinkByte(p, kFirstByteUnits);
    if (!got) return timedOut(p);
    cancel.heard(got);  // the first of a row, never its second
    int attempt = 1;
    if (*got == EOT) {
        // A sender that has ended waits in silence for our answer. A byte hard on
        // the heels of the EOT means it was none: a frame whose SOH the line lost
        // and whose number is 4, or noise; the scan goes on over it.
        got = next();
        if (!got || *got == EOT) return endOfFileSaid(p, endPending);
        attempt = 2;
    }
    for (; !startsBlock(got); ++attempt) {
        if (attempt == kSohScanAttempts) return got ? notSoh(p, *got) : timedOut(p);
        got = next();
    }
    // The sender is still sending blocks: the EOT before was noise.
    endPending = false;
    return receiveFrame(p, *got);
}

// After any error: let the line fall silent, ask again, count.
void retryAfterError(Program& p) {
    TransferState& t = p.transfer;
    waitForQuiet(p);
    checkKeyboardAbort(p);
    sendLinkByte(p, t.crcInEffect && !t.firstSohSeen ? CRC_REQUEST : NAK);
}

// One record into the buffer, shown and counted.
void storeCounted(Program& p) {
    TransferFields& f = p.transfer.fields;
    if (!quiet(p)) printProgress(p, "Received # ", static_cast<uint16_t>(f.recordCount + 1));
    storeRecord(p);
    ++f.recordCount;
}

// The block just taken: a 1K block goes through the default DTA as its eight
// records, so that the counts shown, the buffer's bursts and a full disk go as
// for records.
void storeBlock(Program& p) {
    TransferState& t = p.transfer;
    t.fields.lastBlockNumber = t.fields.receivedRecordNumber;
    if (!t.longBlockTaken) {
        storeCounted(p);
        return;
    }
    for (int at = 0; at < kLongBlockSize; at += kRecordSize) {
        copyRecord(&t.longBlock[at], p.defaultDta());
        storeCounted(p);
    }
}

}  // namespace

bool receiveRecord(Program& p) {
    TransferFields& f = p.transfer.fields;
    bool endPending = false;
    for (;;) {
        f.errorCount = 1;
        for (;;) {
            const Outcome outcome = receiveAttempt(p, endPending);
            if (outcome == Outcome::newRecord) return true;
            if (outcome == Outcome::endOfFile) return false;
            if (outcome == Outcome::endToConfirm) continue;
            if (outcome == Outcome::repeated) break;
            retryAfterError(p);
            if (++f.errorCount < kErrorLimit) continue;
            if (p.cfg.autoAbortOnErrors()) cancelTransfer(p);
            askQuitOrRetry(p);
            break;
        }
    }
}

void receiveFile(Program& p) {
    TransferState& t = p.transfer;
    if (!quiet(p)) printText(p.console, t.crcInEffect ? "CRC in effect\r\n" : "Checksum in effect\r\n");
    printText(p.console, "Waiting.....");
    sendLinkByte(p, t.crcInEffect ? CRC_REQUEST : NAK);
    while (receiveRecord(p)) {
        storeBlock(p);
        sendAck(p);
    }
    flushTransferBuffer(p);
    sendAck(p);
    closeTransferFile(p);
}

}  // namespace vandro
