#include "transfer/transfer_commands.h"

#include "core/loop_entry.h"
#include "core/options.h"
#include "core/program.h"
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

void beginTransfer(Program& p, Direction direction) {
    TransferState& t = p.transfer;
    t.receiving = direction == Direction::receive;
    t.sending = direction == Direction::send;
    t.receiveFileCreated = false;
}

// A batch receive's preparation of the name that has just arrived.
void prepareBatchName(Program& p) {
    if (!quiet(p)) printFileName(p);
    consoleOut(p.console, ' ');
    showUntilQuiet(p);
    printText(p.console, "\r\n");
    // Before any file is looked at: a pattern would back up, release or delete
    // whatever it matches.
    refuseWildcardName(p);
    releaseProtectedFile(p);
    if (p.cfg.backupOnReceive()) backupExistingFile(p);
}

void sendOneFile(Program& p) {
    measureSendFile(p);
    openSendFile(p);
    printText(p.console, "Waiting ready signal\r\n\r\n");
    waitForStartSignal(p, kStartSignalAttempts);
    sendFile(p);
}

[[noreturn]] void sendBatch(Program& p) {
    printText(p.console, "Ready to send in batch mode\r\n");
    p.transfer.batchSending = 1;
    if (!p.transfer.batchListBuilt) buildBatchList(p);
    for (;;) {
        if (!sendNextName(p)) {
            takeBackOption(p, 'B');
            sendLinkByte(p, EOT);
            finishFile(p);
        }
        printText(p.console, "\r\n");
        if (!quiet(p)) printFileName(p);
        consoleOut(p.console, ' ');
        sendOneFile(p);
        finishFile(p);
    }
}

}  // namespace

void receiveCommand(Program& p) {
    beginTransfer(p, Direction::receive);
    TransferState& t = p.transfer;
    t.crcInEffect = p.cfg.crcMode();
    t.batchSending = 0;
    for (;;) {
        if (optionGiven(p, 'B')) {
            if (!receiveNextName(p)) {
                takeBackOption(p, 'B');
                finishFile(p);
            }
            prepareBatchName(p);
        } else if (p.defaultFcb()[fcb::name] == ' ') {
            reportNoFileName(p);
        }
        checkReceiveName(p);
        createReceiveFile(p);
        waitForQuiet(p);
        if (!optionGiven(p, 'B') && !quiet(p)) printText(p.console, "File open, ready to receive\r\n");
        receiveFile(p);
        finishFile(p);
    }
}

void sendCommand(Program& p) {
    beginTransfer(p, Direction::send);
    p.transfer.crcInEffect = 0;
    flushKeepingRequest(p);
    if (optionGiven(p, 'B')) sendBatch(p);
    if (p.defaultFcb()[fcb::name] == ' ') reportNoFileName(p);
    sendOneFile(p);
    finishFile(p);
}

}  // namespace vandro
