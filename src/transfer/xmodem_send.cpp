#include "transfer/xmodem_send.h"

#include "core/loop_entry.h"
#include "core/options.h"
#include "core/program.h"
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
void badResponse(Program& p, uint8_t byte) {
    TransferFields& f = p.transfer.fields;
    if (byte != f.lastBadResponse && !quiet(p)) {
        printText(p.console, "++ ");
        if (byte == NAK) {
            printText(p.console, "NAK");
        } else {
            printHexByte(p.console, byte);
            consoleOut(p.console, 'H');
        }
        printText(p.console, " received not ACK - ");
        reportErrorCount(p);
    }
    f.lastBadResponse = 0;
}

void sendRecord(Program& p) {
    TransferState& t = p.transfer;
    const auto number = static_cast<uint8_t>(t.fields.recordCount);
    sendLinkByte(p, SOH);
    sendLinkByte(p, number);
    sendLinkByte(p, static_cast<uint8_t>(~number));
    t.fields.inRecordData = 1;
    resetRecordChecks(t.recordCrc, t.recordChecksum);
    const uint8_t* record = p.defaultDta();
    sendLinkBlock(p, record, kRecordSize);
    t.fields.inRecordData = 0;
    if (t.crcInEffect) {
        const uint16_t crc = t.recordCrc;
        sendLinkByte(p, static_cast<uint8_t>(crc >> 8));
        sendLinkByte(p, static_cast<uint8_t>(crc & 0xFF));
    } else {
        sendLinkByte(p, t.recordChecksum);
    }
}

// ACK, NAK, the last of the other bytes when the attempts ran out, or a time-out.
// Two CANs in a row are the receiver's cancel: it has given up and will answer no more.
std::optional<uint8_t> awaitAnswer(Program& p) {
    std::optional<uint8_t> got;
    CancelFromLine cancel;
    for (int attempt = 0; attempt < kAckAttempts; ++attempt) {
        got = receiveShortSlice(p);
        if (cancel.heard(got)) cancelTransfer(p);
        if (got == ACK || got == NAK) break;
    }
    return got;
}

// True on ACK; otherwise the failure is reported and counted.
bool acknowledgedOrCounted(Program& p, std::optional<uint8_t> got) {
    TransferState& t = p.transfer;
    if (got == ACK) return true;
    if (got) {
        badResponse(p, *got);
    } else {
        printText(p.console, "\r++ TIMEOUT - no ACK - ");
        reportErrorCount(p);
    }
    if (++t.fields.errorCount >= kSendErrorLimit) errorAbort(p, "\r\n++ SEND-FILE CANCELLED ++$");
    return false;
}

}  // namespace

void waitForStartSignal(Program& p, int attempts) {
    TransferState& t = p.transfer;
    // The receiver gave up: two CANs in a row. One is a stray byte like any other.
    CancelFromLine cancel;
    for (int used = 0;;) {
        checkKeyboardAbort(p);
        const auto got = receiveLinkByte(p, 1);
        if (cancel.heard(got)) cancelTransfer(p);
        if (got == CRC_REQUEST) {
            printUnlessQuiet(p, "CRC request received\r\n");
            t.crcInEffect = 1;
            return;
        }
        if (got == NAK) {
            t.crcInEffect = 0;
            if (!optionGiven(p, 'B')) printUnlessQuiet(p, "Got checksum request\r\n");
            return;
        }
        if (++used >= attempts) cancelTransfer(p);
    }
}

bool waitForAck(Program& p) { return acknowledgedOrCounted(p, awaitAnswer(p)); }

void sendFile(Program& p) {
    TransferFields& f = p.transfer.fields;
    // Once a record has been acknowledged, whatever came in with its answer and
    // waits unread was sent before the next record: a doubled ACK taken as the next
    // record's answer would skip that record (the file's last one, when EOT
    // follows). Only what is taken in already is dropped, which costs no look at the
    // device. Until the first acknowledgement the waiting bytes are the receiver's
    // repeated start requests, which the first record's answer passes over as always.
    bool acknowledged = false;
    const auto dropStaleAnswers = [&p, &acknowledged] {
        while (acknowledged && isReceiveBuffered(p.serial)) readData(p.serial);
    };
    for (;;) {
        checkKeyboardAbort(p);
        if (!getNextRecord(p)) break;
        ++f.recordCount;
        f.errorCount = 1;
        do {
            checkKeyboardAbort(p);
            if (!quiet(p)) printProgress(p, "Sending # ", f.recordCount);
            dropStaleAnswers();
            sendRecord(p);
        } while (!waitForAck(p));
        acknowledged = true;
    }
    const auto sendEot = [&p, &dropStaleAnswers] {
        dropStaleAnswers();
        sendLinkByte(p, EOT);
        return awaitAnswer(p);
    };
    // A receiver that does not take one EOT for the end answers it with NAK and
    // waits for it again: that NAK asks, it is no error. A record that needed many
    // attempts must not be cancelled by it.
    auto answer = sendEot();
    if (answer == NAK) answer = sendEot();
    while (!acknowledgedOrCounted(p, answer)) answer = sendEot();
}

}  // namespace vandro
