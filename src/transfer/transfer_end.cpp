// How a transfer ends: normally after its last file, by a cancel that tells the
// remote side, or by an error abort; and the error-count tail with its limit.
#include "core/loop_entry.h"
#include "core/options.h"
#include "core/program.h"
#include "console/console.h"
#include "disk/file_names.h"
#include "serial/serial.h"
#include "transfer/link.h"
#include "transfer/transfer_commands.h"
#include "transfer/transfer_files.h"

namespace vandro {

namespace {

constexpr uint8_t kErrorLimit = 10;

}  // namespace

void printFileName(Program& p) {
    // Attribute bits of a name taken from the directory are not part of it.
    const uint8_t* name = p.defaultFcb() + fcb::name;
    for (int i = 0; i < fcb::nameLength; ++i)
        if ((name[i] & 0x7F) != ' ') consoleOut(p.console, name[i] & 0x7F);
    if ((name[fcb::nameLength] & 0x7F) == ' ') return;
    consoleOut(p.console, '.');
    for (int i = fcb::nameLength; i < fcb::nameTypeLength; ++i)
        if ((name[i] & 0x7F) != ' ') consoleOut(p.console, name[i] & 0x7F);
}

void finishFile(Program& p) {
    if (optionGiven(p, 'B')) {
        if (!quiet(p)) {
            printText(p.console, "\r\n");
            printFileName(p);
            printText(p.console, " Transferred\r\n\n\x07");
        }
        clearFcbName(p.defaultFcb());
        p.transfer.fields = transferStateDefaults;
        waitTransmitReady(p.serial);
        if (p.transfer.batchSending) {
            flushKeepingRequest(p);
        } else {
            flushReceiver(p.serial);
        }
        return;
    }
    checkKeyboardAbort(p);
    printText(p.console, "\r\n[Transfer completed]\r\n\x07");
    finishTransfer(p, LineAfterTransfer::asOptionsSay);
}

void finishTransfer(Program& p, LineAfterTransfer line) {
    if (line == LineAfterTransfer::asOptionsSay) {
        if (optionGiven(p, 'X')) byeCommand();
        if (optionGiven(p, 'D')) disconnectCommand();
    }
    TransferState& t = p.transfer;
    t.crcInEffect = 0;
    t.firstSohSeen = 0;
    t.batchListBuilt = 0;
    t.batchFilesLeft = 0;
    t.batchListPosition = 0;
    t.batchSending = 0;
    t.walkActive = 0;
    t.receiving = false;
    t.cancelling = false;
    t.keptRequest.reset();
    t.sending = false;
    t.receiveFileCreated = false;
    p.capture.captureFileOpen = 0;
    p.capture.captureActive = 0;
    if (optionGiven(p, 'V')) {
        takeBackOption(p, 'V');
        takeBackOption(p, 'Q');
    }
    if (optionGiven(p, 'Q') || t.transferFailed) resetToPrompt();
    throw EnterTerminal{};
}

// A CTL-X typed during the waits below starts the cancel again from the top; the
// cancel that was interrupted never resumes, so the nesting ends with the keys.
void cancelTransfer(Program& p) {
    TransferState& t = p.transfer;
    t.cancelling = true;
    t.shortWaitUnit = 0;
    t.ignoreAckAndDot = 0;
    waitForQuiet(p);
    sendCancelBytes(p);
    waitForQuiet(p);
    sendLinkByte(p, ' ');
    takeBackOption(p, 'B');
    t.transferFailed = 1;
    p.capture.captureFileOpen = 0;
    if (t.receiving) {
        // Only a file that was made and is gone again is reported deleted: after a
        // full disk the records written stay, as its message said, and a file that
        // could never be made was not there to delete.
        const bool deleted = deleteUnfinishedFile(p);
        printText(p.console, "\r\n\n++ RECEIVED FILE CANCELLED ++\r\n\x07");
        if (deleted) printText(p.console, "++ UNFINISHED FILE DELETED ++\r\n");
    } else {
        printText(p.console, "\r\n\n++ FILE CANCELLED ++\r\n\x07");
    }
    finishTransfer(p, LineAfterTransfer::asOptionsSay);
}

void cancelForEndingSignal(Program& p) {
    if (!p.transfer.receiving && !p.transfer.sending) return;
    // A receiver that has just answered drops what is waiting for it.
    dropUntilQuiet(p);
    writeCancelBytes(p);
}

void errorAbort(Program& p, std::string_view text) {
    printDollarText(p.console, text);
    printText(p.console, "\x07\r\n");
    errorAbortSilently(p);
}

void errorAbortSilently(Program& p) {
    p.transfer.transferFailed = 1;
    if (optionGiven(p, 'B')) cancelTransfer(p);
    finishTransfer(p, LineAfterTransfer::leftAsItIs);
}

void reportErrorCount(Program& p) {
    printDecimal(p.console, p.transfer.fields.errorCount);
    printText(p.console, " ++\r\n");
    if (p.transfer.fields.errorCount >= kErrorLimit) cancelTransfer(p);
}

void askQuitOrRetry(Program& p) {
    if (optionGiven(p, 'B')) cancelTransfer(p);
    p.transfer.fields.errorCount = 1;
    for (;;) {
        printText(p.console, "\r\nMultiple errors encountered.\r\nType Q to quit, R to retry:  \x07");
        const uint8_t key = toUpper(readKey(p.console));
        printText(p.console, "\r\n");
        if (key == 'R') return;
        if (key == 'Q') cancelTransfer(p);
    }
}

}  // namespace vandro
