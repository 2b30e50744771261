#include "transfer/xmodem_send.h"

#include <algorithm>

#include "core/loop_entry.h"
#include "core/options.h"
#include "transfer/transfer.h"
#include "console/console.h"
#include "serial/serial.h"
#include "transfer/crc.h"
#include "transfer/link.h"
#include "transfer/send_time.h"
#include "transfer/transfer_files.h"

namespace vandro {

namespace {

constexpr int kAckAttempts = 192;
constexpr uint8_t kSendErrorLimit = 11;

// A bad response equal to lastBadResponse passes unreported: at the start of a
// file that is a late copy of the receiver's start requests.
void badResponse(Transfer& t, uint8_t byte) {
    TransferFields& f = t.fields;
    if (byte != f.lastBadResponse && !quiet(t)) {
        printText(t.console, "++ ");
        if (byte == NAK) {
            printText(t.console, "NAK");
        } else {
            printHexByte(t.console, byte);
            consoleOut(t.console, 'H');
        }
        printText(t.console, " received not ACK - ");
        reportErrorCount(t);
    }
    f.lastBadResponse = 0;
}

// One block of the file: a record from the DTA after SOH, or eight from longBlock
// after STX; the block number is the count of blocks so far.
void sendBlock(Transfer& t, bool longBlock) {
    const auto number = static_cast<uint8_t>(t.fields.recordCount);
    sendLinkByte(t, longBlock ? STX : SOH);
    sendLinkByte(t, number);
    sendLinkByte(t, static_cast<uint8_t>(~number));
    t.fields.inRecordData = 1;
    resetRecordChecks(t.recordCrc, t.recordChecksum);
    if (longBlock)
        sendLinkBlock(t, t.longBlock.data(), kLongBlockSize);
    else
        sendLinkBlock(t, t.work.defaultDta(), kRecordSize);
    t.fields.inRecordData = 0;
    if (t.crcInEffect) {
        const uint16_t crc = t.recordCrc;
        sendLinkByte(t, static_cast<uint8_t>(crc >> 8));
        sendLinkByte(t, static_cast<uint8_t>(crc & 0xFF));
    } else {
        sendLinkByte(t, t.recordChecksum);
    }
}

// ACK, NAK, the last of the other bytes when the attempts ran out, or a time-out.
// Two CANs in a row are the receiver's cancel: it has given up and will answer no more.
std::optional<uint8_t> awaitAnswer(Transfer& t) {
    std::optional<uint8_t> got;
    CancelFromLine cancel;
    for (int attempt = 0; attempt < kAckAttempts; ++attempt) {
        got = receiveShortSlice(t);
        if (cancel.heard(got)) cancelTransfer(t);
        if (got == ACK || got == NAK) break;
    }
    return got;
}

// True on ACK; otherwise the failure is reported and counted.
bool acknowledgedOrCounted(Transfer& t, std::optional<uint8_t> got) {
    if (got == ACK) return true;
    if (got) {
        badResponse(t, *got);
    } else {
        printText(t.console, "\r++ TIMEOUT - no ACK - ");
        reportErrorCount(t);
    }
    if (++t.fields.errorCount >= kSendErrorLimit) errorAbort(t, "\r\n++ SEND-FILE CANCELLED ++$");
    return false;
}

}  // namespace

void waitForStartSignal(Transfer& t, int attempts) {
    // The receiver gave up: two CANs in a row. One is a stray byte like any other.
    CancelFromLine cancel;
    for (int used = 0;;) {
        checkKeyboardAbort(t);
        const auto got = receiveLinkByte(t, 1);
        if (cancel.heard(got)) cancelTransfer(t);
        if (got == CRC_REQUEST) {
            printUnlessQuiet(t, "CRC request received\r\n");
            t.crcInEffect = 1;
            return;
        }
        if (got == NAK) {
            t.crcInEffect = 0;
            if (!optionGiven(t.work, 'B')) printUnlessQuiet(t, "Got checksum request\r\n");
            return;
        }
        if (++used >= attempts) cancelTransfer(t);
    }
}

bool waitForAck(Transfer& t) { return acknowledgedOrCounted(t, awaitAnswer(t)); }

namespace {

// The records a 1K block would hold, gathered into longBlock: eight, or fewer at the
// end of the file (those go as 128-byte blocks, as a 1K sender sends a short tail).
int gatherLongBlock(Transfer& t) {
    int records = 0;
    while (records < kLongBlockSize / kRecordSize && getNextRecord(t)) {
        std::copy_n(t.work.defaultDta(), kRecordSize, &t.longBlock[static_cast<size_t>(records) * kRecordSize]);
        ++records;
    }
    return records;
}

}  // namespace

void sendFile(Transfer& t) {
    TransferFields& f = t.fields;
    // Once a record has been acknowledged, whatever came in with its answer and
    // waits unread was sent before the next record: a doubled ACK taken as the next
    // record's answer would skip that record (the file's last one, when EOT
    // follows). Only what is taken in already is dropped, which costs no look at the
    // device. Until the first acknowledgement the waiting bytes are the receiver's
    // repeated start requests, which the first record's answer passes over as always.
    bool acknowledged = false;
    const auto dropStaleAnswers = [&t, &acknowledged] {
        while (acknowledged && isReceiveBuffered(t.serial)) readData(t.serial);
    };
    const auto sendUntilAcknowledged = [&](bool longBlock) {
        ++f.recordCount;
        f.errorCount = 1;
        do {
            checkKeyboardAbort(t);
            if (!quiet(t)) printProgress(t, "Sending # ", f.recordCount);
            dropStaleAnswers();
            sendBlock(t, longBlock);
        } while (!waitForAck(t));
        acknowledged = true;
    };
    // 1K blocks only to a receiver that asked for CRC: a checksum receiver may not
    // take them, and the checksum would guard eight times the data.
    const bool longBlocks = t.sendLongBlocks && t.crcInEffect;
    for (;;) {
        checkKeyboardAbort(t);
        if (!longBlocks) {
            if (!getNextRecord(t)) break;
            sendUntilAcknowledged(false);
            continue;
        }
        const int records = gatherLongBlock(t);
        if (records == kLongBlockSize / kRecordSize) {
            sendUntilAcknowledged(true);
            continue;
        }
        for (int r = 0; r < records; ++r) {
            std::copy_n(&t.longBlock[static_cast<size_t>(r) * kRecordSize], kRecordSize, t.work.defaultDta());
            sendUntilAcknowledged(false);
        }
        break;
    }
    const auto sendEot = [&t, &dropStaleAnswers] {
        dropStaleAnswers();
        sendLinkByte(t, EOT);
        return awaitAnswer(t);
    };
    // A receiver that does not take one EOT for the end answers it with NAK and
    // waits for it again: that NAK asks, it is no error. A record that needed many
    // attempts must not be cancelled by it.
    auto answer = sendEot();
    if (answer == NAK) answer = sendEot();
    while (!acknowledgedOrCounted(t, answer)) answer = sendEot();
}

}  // namespace vandro
