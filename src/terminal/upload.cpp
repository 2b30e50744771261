#include "terminal/upload.h"

#include "core/loop_entry.h"
#include "terminal/terminal.h"
#include "console/console.h"
#include "disk/file_names.h"
#include "serial/serial.h"
#include "terminal/capture.h"
#include "transfer/link.h"

namespace vandro {

namespace {

// One delay unit is scaleByClock(20) passes of the delay loop, 10 ms at the
// default clockSpeed; measured here as time, keeping the scaling and its wrap.
Micros delayUnitDuration(const Terminal& term) { return Micros(10000LL * scaleByClock(term.console, 20) / 820); }

bool delaysWanted(const Terminal& term, uint8_t setting) { return setting != 0 && !term.upload.delaysOff; }

// `units` delay units. With XOFF testing every received character is looked at as
// it comes, so an XOFF during a pause holds the upload at once; the time spent
// waiting for the XON does not count as pause.
void delayUnits(Terminal& term, int units) {
    Micros until = term.serial.host.now() + units * delayUnitDuration(term);
    if (!term.cfg.xoffTesting()) {
        pauseFor(term.serial, until - term.serial.host.now());
        return;
    }
    while (term.serial.host.now() < until) {
        if (isReceiveReady(term.serial)) {
            const Micros before = term.serial.host.now();
            checkXoff(term);
            until += term.serial.host.now() - before;
            continue;
        }
        term.serial.host.waitUntil(until, kWaitLine);
    }
}

void uploadByte(Terminal& term, uint8_t b) {
    if (b == LF && !term.cfg.lfAfterCr()) {
        directOut(term.console, b);
        return;
    }
    // A transmitter that is ready at once still gives the remote's XOFF one look
    // per byte; otherwise flow control would never be seen on a fast line.
    for (;;) {
        if (term.cfg.xoffTesting()) checkXoff(term);
        if (isTransmitReady(term.serial)) break;
        term.serial.host.waitUntil(term.serial.host.now() + Micros(10000),
                                   term.cfg.xoffTesting() ? unsigned{kWaitLine} : 0u);
    }
    directOut(term.console, b);
    writeData(term.serial, b);
    if (b != CR) return;
    if (term.cfg.xonWait()) {
        waitForXon(term);
        return;
    }
    for (int i = 0; i < 10; ++i)
        if (delaysWanted(term, term.cfg.lineDelay())) delayUnits(term, term.cfg.lineDelay());
}

enum class UploadEnd { completed, stopped };

Next endUpload(Terminal& term, UploadEnd end) {
    term.bdos.setDta(term.work.defaultDta());
    if (end == UploadEnd::completed) printText(term.console, "\r\n[Transfer completed]");
    return Next::resumeTerminal();
}

// An open capture file is written and closed before the abort forgets it.
[[noreturn]] void readError(Terminal& term) {
    term.bdos.setDta(term.work.defaultDta());
    if (term.capture.captureFileOpen) saveCaptureFile(term);
    errorAbort(term.transfer, "++ DISK READ ERROR ++$");
}

uint8_t* recordArea(Terminal& term) { return term.work.commandBuffer.text(); }

// Opens the file the user names; false on a blank line (the upload ends at once).
bool askForFile(Terminal& term) {
    uint8_t* fcb = term.upload.uploadFcb.data();
    clearFcb(fcb);
    for (;;) {
        printText(term.console, "\r\nFile name to send?   (RET to quit): ");
        readLine(term.console, term.work.commandBuffer.data());
        if (term.work.commandBuffer.text()[0] == ' ') return false;
        parseFileNames(term.work.commandBuffer.data(), fcb);
        if (term.bdos.openFile(fcb) != Bdos::failed) return true;
        printText(term.console, "\r\n\x07++ FILE NAME ERROR ++ \r\n");
    }
}

void askAboutDelays(Terminal& term) {
    printText(term.console, "Want to include time delays? (Y/N): ");
    term.upload.delaysOff = readKeyUpper(term.console) == 'N' ? 'N' : 0;
    printText(term.console, "\r\n");
}

enum class RecordSent { whole, textEnded, stopped };

// Sends one record, up to a Ctrl-Z that ends the text; CTL-X typed stops the upload.
RecordSent sendRecord(Terminal& term) {
    const uint8_t* record = recordArea(term);
    for (int i = 0; i < kRecordSize; ++i) {
        const uint8_t b = record[i];
        if (delaysWanted(term, term.cfg.charDelay())) delayUnits(term, term.cfg.charDelay());
        if (b == SUB) return RecordSent::textEnded;
        uploadByte(term, b);
        if (const auto k = typedKey(term); k && *k == CAN) return RecordSent::stopped;
    }
    return RecordSent::whole;
}

}  // namespace

void checkXoff(Terminal& term) {
    if (!isReceiveReady(term.serial)) return;
    if ((readData(term.serial) & 0x7F) == XOFF) waitForXon(term);
}

void waitForXon(Terminal& term) {
    for (;;) {
        bool looked = false;
        if (isReceiveReady(term.serial)) {
            looked = true;
            if ((readData(term.serial) & 0x7F) == XON) return;
        }
        if (keyReady(term.console)) {
            looked = true;
            if (const auto k = typedKey(term); k && *k == CAN) return;
        }
        if (looked) continue;
        // A console at its end brings no CTL-X: then only the line can end the wait.
        term.serial.host.waitUntil(kForever,
                                   term.serial.host.keyboardEnded() ? unsigned{kWaitLine} : kWaitLine | kWaitKey);
    }
}

Next asciiUpload(Terminal& term) {
    if (!askForFile(term)) return endUpload(term, UploadEnd::stopped);
    askAboutDelays(term);
    uint8_t* fcb = term.upload.uploadFcb.data();
    term.bdos.setDta(recordArea(term));
    for (;;) {
        const uint8_t result = term.bdos.readSequential(fcb);
        if (result == Bdos::endOfFile) break;
        if (result != Bdos::ok) readError(term);
        const RecordSent sent = sendRecord(term);
        if (sent == RecordSent::stopped) return endUpload(term, UploadEnd::stopped);
        if (sent == RecordSent::textEnded) break;
    }
    return endUpload(term, UploadEnd::completed);
}

}  // namespace vandro
