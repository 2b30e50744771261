#include "terminal/upload.h"

#include "core/loop_entry.h"
#include "core/program.h"
#include "console/console.h"
#include "disk/file_names.h"
#include "serial/serial.h"
#include "terminal/capture.h"
#include "terminal/terminal.h"
#include "transfer/link.h"

namespace vandro {

namespace {

// One delay unit is scaleByClock(20) passes of the delay loop, 10 ms at the
// default clockSpeed; measured here as time, keeping the scaling and its wrap.
Micros delayUnitDuration(const Program& p) { return Micros(10000LL * scaleByClock(p.console, 20) / 820); }

bool delaysWanted(const Program& p, uint8_t setting) { return setting != 0 && !p.upload.delaysOff; }

// `units` delay units. With XOFF testing every received character is looked at as
// it comes, so an XOFF during a pause holds the upload at once; the time spent
// waiting for the XON does not count as pause.
void delayUnits(Program& p, int units) {
    Micros until = p.host.now() + units * delayUnitDuration(p);
    if (!p.cfg.xoffTesting()) {
        pauseFor(p.serial, until - p.host.now());
        return;
    }
    while (p.host.now() < until) {
        if (isReceiveReady(p.serial)) {
            const Micros before = p.host.now();
            checkXoff(p);
            until += p.host.now() - before;
            continue;
        }
        p.host.waitUntil(until, kWaitLine);
    }
}

void uploadByte(Program& p, uint8_t b) {
    if (b == LF && !p.cfg.lfAfterCr()) {
        directOut(p.console, b);
        return;
    }
    // A transmitter that is ready at once still gives the remote's XOFF one look
    // per byte; otherwise flow control would never be seen on a fast line.
    for (;;) {
        if (p.cfg.xoffTesting()) checkXoff(p);
        if (isTransmitReady(p.serial)) break;
        p.host.waitUntil(p.host.now() + Micros(10000), p.cfg.xoffTesting() ? unsigned{kWaitLine} : 0u);
    }
    directOut(p.console, b);
    writeData(p.serial, b);
    if (b != CR) return;
    if (p.cfg.xonWait()) {
        waitForXon(p);
        return;
    }
    for (int i = 0; i < 10; ++i)
        if (delaysWanted(p, p.cfg.lineDelay())) delayUnits(p, p.cfg.lineDelay());
}

enum class UploadEnd { completed, stopped };

[[noreturn]] void endUpload(Program& p, UploadEnd end) {
    p.bdos.setDta(p.work.defaultDta());
    if (end == UploadEnd::completed) printText(p.console, "\r\n[Transfer completed]");
    resumeTerminal();
}

// An open capture file is written and closed before the abort forgets it.
[[noreturn]] void readError(Program& p) {
    p.bdos.setDta(p.work.defaultDta());
    if (p.capture.captureFileOpen) saveCaptureFile(p);
    errorAbort(p.transfer, "++ DISK READ ERROR ++$");
}

uint8_t* recordArea(Program& p) { return p.work.commandBuffer.text(); }

// Opens the file the user names; the upload ends at once on a blank line.
void askForFile(Program& p) {
    uint8_t* fcb = p.upload.uploadFcb.data();
    clearFcb(fcb);
    for (;;) {
        printText(p.console, "\r\nFile name to send?   (RET to quit): ");
        readLine(p.console, p.work.commandBuffer.data());
        if (p.work.commandBuffer.text()[0] == ' ') endUpload(p, UploadEnd::stopped);
        parseFileNames(p.work.commandBuffer.data(), fcb);
        if (p.bdos.openFile(fcb) != Bdos::failed) return;
        printText(p.console, "\r\n\x07++ FILE NAME ERROR ++ \r\n");
    }
}

void askAboutDelays(Program& p) {
    printText(p.console, "Want to include time delays? (Y/N): ");
    p.upload.delaysOff = readKeyUpper(p.console) == 'N' ? 'N' : 0;
    printText(p.console, "\r\n");
}

// Sends one record; false when its text ended at a Ctrl-Z.
bool sendRecord(Program& p) {
    const uint8_t* record = recordArea(p);
    for (int i = 0; i < kRecordSize; ++i) {
        const uint8_t b = record[i];
        if (delaysWanted(p, p.cfg.charDelay())) delayUnits(p, p.cfg.charDelay());
        if (b == SUB) return false;
        uploadByte(p, b);
        if (const auto k = typedKey(p); k && *k == CAN) endUpload(p, UploadEnd::stopped);
    }
    return true;
}

}  // namespace

void checkXoff(Program& p) {
    if (!isReceiveReady(p.serial)) return;
    if ((readData(p.serial) & 0x7F) == XOFF) waitForXon(p);
}

void waitForXon(Program& p) {
    for (;;) {
        bool looked = false;
        if (isReceiveReady(p.serial)) {
            looked = true;
            if ((readData(p.serial) & 0x7F) == XON) return;
        }
        if (keyReady(p.console)) {
            looked = true;
            if (const auto k = typedKey(p); k && *k == CAN) return;
        }
        if (looked) continue;
        // A console at its end brings no CTL-X: then only the line can end the wait.
        p.host.waitUntil(kForever, p.host.keyboardEnded() ? unsigned{kWaitLine} : kWaitLine | kWaitKey);
    }
}

void asciiUpload(Program& p) {
    askForFile(p);
    askAboutDelays(p);
    uint8_t* fcb = p.upload.uploadFcb.data();
    p.bdos.setDta(recordArea(p));
    for (;;) {
        const uint8_t result = p.bdos.readSequential(fcb);
        if (result == Bdos::endOfFile) break;
        if (result != Bdos::ok) readError(p);
        if (!sendRecord(p)) break;
    }
    endUpload(p, UploadEnd::completed);
}

}  // namespace vandro
