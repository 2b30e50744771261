// How a transfer ends: normally after its last file, by a cancel that tells the
// remote side, or by an error abort; and the error-count tail with its limit.
#include "core/loop_entry.h"
#include "core/options.h"
#include "transfer/transfer.h"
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

void printFileName(Transfer& t) {
    // Attribute bits of a name taken from the directory are not part of it.
    const uint8_t* name = t.work.defaultFcb() + fcb::name;
    for (int i = 0; i < fcb::nameLength; ++i)
        if ((name[i] & 0x7F) != ' ') consoleOut(t.console, name[i] & 0x7F);
    if ((name[fcb::nameLength] & 0x7F) == ' ') return;
    consoleOut(t.console, '.');
    for (int i = fcb::nameLength; i < fcb::nameTypeLength; ++i)
        if ((name[i] & 0x7F) != ' ') consoleOut(t.console, name[i] & 0x7F);
}

std::optional<Next> finishFile(Transfer& t) {
    if (optionGiven(t.work, 'B')) {
        if (!quiet(t)) {
            printText(t.console, "\r\n");
            printFileName(t);
            printText(t.console, " Transferred\r\n\n\x07");
        }
        clearFcbName(t.work.defaultFcb());
        t.fields = transferStateDefaults;
        waitTransmitReady(t.serial);
        if (t.batchSending) {
            flushKeepingRequest(t);
        } else {
            flushReceiver(t.serial);
        }
        return std::nullopt;
    }
    return completeTransfer(t);
}

Next completeTransfer(Transfer& t) {
    checkKeyboardAbort(t);
    printText(t.console, "\r\n[Transfer completed]\r\n\x07");
    return finishTransfer(t, LineAfterTransfer::asOptionsSay);
}

void resetTransferForPrompt(Transfer& t) {
    t.fields = transferStateDefaults;
    t.batchListBuilt = 0;
    t.walkActive = 0;
    t.shortWaitUnit = 0;
    t.ignoreAckAndDot = 0;
}

Next finishTransfer(Transfer& t, LineAfterTransfer line) {
    if (line == LineAfterTransfer::asOptionsSay) {
        if (optionGiven(t.work, 'X')) return Next::bye();
        if (optionGiven(t.work, 'D')) return Next::disconnect();
    }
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
    endCaptureForTransfer(t.capture);
    if (optionGiven(t.work, 'V')) {
        takeBackOption(t.work, 'V');
        takeBackOption(t.work, 'Q');
    }
    if (optionGiven(t.work, 'Q') || t.transferFailed) return Next::resetToPrompt();
    return Next::terminal();
}

// A CTL-X typed during the waits below starts the cancel again from the top; the
// cancel that was interrupted never resumes, so the nesting ends with the keys.
void cancelTransfer(Transfer& t) {
    t.cancelling = true;
    t.shortWaitUnit = 0;
    t.ignoreAckAndDot = 0;
    waitForQuiet(t);
    sendCancelBytes(t);
    waitForQuiet(t);
    sendLinkByte(t, ' ');
    takeBackOption(t.work, 'B');
    t.transferFailed = 1;
    forgetCaptureFile(t.capture);
    if (t.receiving) {
        // Only a file that was made and is gone again is reported deleted: after a
        // full disk the records written stay, as its message said, and a file that
        // could never be made was not there to delete.
        const bool deleted = deleteUnfinishedFile(t);
        printText(t.console, "\r\n\n++ RECEIVED FILE CANCELLED ++\r\n\x07");
        if (deleted) printText(t.console, "++ UNFINISHED FILE DELETED ++\r\n");
    } else {
        printText(t.console, "\r\n\n++ FILE CANCELLED ++\r\n\x07");
    }
    abandon(finishTransfer(t, LineAfterTransfer::asOptionsSay));
}

void cancelForEndingSignal(Transfer& t) {
    if (!t.receiving && !t.sending) return;
    // A receiver that has just answered drops what is waiting for it.
    dropUntilQuiet(t);
    writeCancelBytes(t);
}

void errorAbort(Transfer& t, std::string_view text) {
    printDollarText(t.console, text);
    printText(t.console, "\x07\r\n");
    errorAbortSilently(t);
}

void errorAbortSilently(Transfer& t) {
    t.transferFailed = 1;
    if (optionGiven(t.work, 'B')) cancelTransfer(t);
    abandon(finishTransfer(t, LineAfterTransfer::leftAsItIs));
}

void reportErrorCount(Transfer& t) {
    printDecimal(t.console, t.fields.errorCount);
    printText(t.console, " ++\r\n");
    if (t.fields.errorCount >= kErrorLimit) cancelTransfer(t);
}

void askQuitOrRetry(Transfer& t) {
    if (optionGiven(t.work, 'B')) cancelTransfer(t);
    t.fields.errorCount = 1;
    for (;;) {
        printText(t.console, "\r\nMultiple errors encountered.\r\nType Q to quit, R to retry:  \x07");
        const uint8_t key = toUpper(readKey(t.console));
        printText(t.console, "\r\n");
        if (key == 'R') return;
        if (key == 'Q') cancelTransfer(t);
    }
}

}  // namespace vandro
