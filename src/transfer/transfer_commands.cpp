/*
 * Runs one receive or send from its first check to the Next that tells the caller where to go.
 * Both directions mark themselves in the shared Transfer, then take each file through naming,
 * opening and moving its data. With the B option they loop until no name is left; without it one
 * file ends the run.
 */
#include "transfer/transfer_commands.h"

#include "core/loop_entry.h"
#include "core/options.h"
#include "transfer/transfer.h"
#include "console/console.h"
#include "serial/serial.h"
#include "transfer/batch_names.h"
#include "transfer/link.h"
#include "transfer/transfer_files.h"
#include "transfer/xmodem_receive.h"
#include "transfer/xmodem_send.h"

namespace vandro {

namespace {

constexpr int kStartSignalAttempts = 100;

enum class Direction { receive, send };

// The direction must be set before any wait: cancelTransfer deletes an unfinished file only while
// receiving, and cancelForEndingSignal does nothing when neither flag is set.
void beginTransfer(Transfer& t, Direction direction) {
    t.receiving = direction == Direction::receive;
    t.sending = direction == Direction::send;
    t.receiveFileCreated = false;
}

// A batch receive's preparation of the name that has just arrived.
std::optional<Next> prepareBatchName(Transfer& t) {
    if (!quiet(t)) printFileName(t);
    consoleOut(t.console, ' ');
    showUntilQuiet(t);
    printText(t.console, "\r\n");
    // Before any file is looked at: a pattern would back up, release or delete
    // whatever it matches.
    if (auto refused = refuseWildcardName(t)) return refused;
    // This can move a read-only or system file to BAK even with backups off; an ordinary file
    // needs the next line, or checkReceiveName deletes it.
    releaseProtectedFile(t);
    if (t.cfg.backupOnReceive()) backupExistingFile(t);
    return std::nullopt;
}

void sendOneFile(Transfer& t) {
    measureSendFile(t);
    openSendFile(t);
    printText(t.console, "Waiting ready signal\r\n\r\n");
    waitForStartSignal(t, kStartSignalAttempts);
    sendFile(t);
}

Next sendBatch(Transfer& t) {
    printText(t.console, "Ready to send in batch mode\r\n");
    t.batchSending = 1;
    if (!t.batchListBuilt) buildBatchList(t);
    for (;;) {
        if (!sendNextName(t)) {
            // finishTransfer does not clear B, so it is taken back here.
            takeBackOption(t.work, 'B');
            sendLinkByte(t, EOT);
            return completeTransfer(t);
        }
        printText(t.console, "\r\n");
        if (!quiet(t)) printFileName(t);
        consoleOut(t.console, ' ');
        sendOneFile(t);
        // In a batch this resets the per-file state and returns nothing, so the loop goes on to
        // the next name.
        if (auto next = finishFile(t)) return *next;
    }
}

}  // namespace

Next receiveCommand(Transfer& t) {
    beginTransfer(t, Direction::receive);
    t.crcInEffect = t.cfg.crcMode();
    t.batchSending = 0;
    for (;;) {
        if (optionGiven(t.work, 'B')) {
            if (!receiveNextName(t)) {
                takeBackOption(t.work, 'B');
                return completeTransfer(t);
            }
            if (auto refused = prepareBatchName(t)) return *refused;
        } else if (t.work.defaultFcb()[fcb::name] == ' ') {
            return reportNoFileName(t);
        }
        // A single receive asks before erasing an existing file; a batch deletes it unasked.
        if (auto refused = checkReceiveName(t)) return *refused;
        createReceiveFile(t);
        waitForQuiet(t);
        if (!optionGiven(t.work, 'B') && !quiet(t)) printText(t.console, "File open, ready to receive\r\n");
        receiveFile(t);
        // Without B this always returns a Next, so the loop body runs once.
        if (auto next = finishFile(t)) return *next;
    }
}

Next sendCommand(Transfer& t) {
    beginTransfer(t, Direction::send);
    t.crcInEffect = 0;
    flushKeepingRequest(t);
    if (optionGiven(t.work, 'B')) return sendBatch(t);
    if (t.work.defaultFcb()[fcb::name] == ' ') return reportNoFileName(t);
    sendOneFile(t);
    return completeTransfer(t);
}

}  // namespace vandro
