#include "terminal/capture.h"

#include <algorithm>

#include "core/loop_entry.h"
#include "core/program.h"
#include "console/console.h"
#include "disk/file_names.h"
#include "files/bdos.h"
#include "serial/serial.h"
#include "terminal/printer.h"
#include "transfer/link.h"
#include "transfer/transfer_commands.h"
#include "transfer/transfer_files.h"

namespace vandro {

namespace {

constexpr uint8_t kFirstDroppedControl = 0x0E, kLastDroppedControl = 0x1F;
constexpr int kHoldCapacity = 128;

uint8_t* captureFcb(Program& p) { return p.capture.captureFcb.data(); }

// A flush writes the whole records of the buffer; the bytes after them (always
// 16,186 mod 128 = 58) move to the front and stay ahead of what comes next, so the
// file keeps every captured byte once, in order.
uint16_t keepPartialRecord(Program& p, uint16_t length) {
    const uint16_t whole = static_cast<uint16_t>(length / kRecordSize * kRecordSize);
    const uint16_t left = static_cast<uint16_t>(length - whole);
    for (uint16_t i = 0; i < left; ++i) p.captureBuffer[i] = p.captureBuffer[whole + i];
    return left;
}

[[noreturn]] void diskFull(Program& p) {
    sendLinkByte(p.transfer, CAN);
    p.bdos.closeFile(captureFcb(p));
    p.bdos.setDta(p.work.defaultDta());
    errorAbort(p.transfer, kDiskFullText);
}

// The capture file is closed and erased because it would hold no text. At the exit
// the exit goes on; otherwise the end of a transfer takes over.
void nothingToSave(Program& p, CaptureWriter writer) {
    p.bdos.closeFile(captureFcb(p));
    p.bdos.deleteFile(captureFcb(p));
    printText(p.console, "++ Nothing to save, erasing file ++\r\n\x07");
    if (writer == CaptureWriter::command) finishTransfer(p.transfer, LineAfterTransfer::asOptionsSay);
}

// Writes the buffer's first `records` records. A buffer with nothing captured holds
// no text: after an earlier flush nothing is written, otherwise the file is erased.
// Returns false when the file was erased.
bool writeCaptureRecords(Program& p, int records, CaptureWriter writer) {
    if (p.capture.captureLength == 0) {
        if (p.capture.captureFlushed) return true;
        nothingToSave(p, writer);
        return false;
    }
    for (int r = 0; r < records; ++r) {
        p.bdos.setDta(&p.captureBuffer[r * kRecordSize]);
        if (p.bdos.writeSequential(captureFcb(p)) != Bdos::ok) diskFull(p);
    }
    p.bdos.setDta(p.work.defaultDta());
    return true;
}

void flushCapture(Program& p) {
    sendByte(p.serial, XOFF);
    // The XOFF has to reach the remote now, not with the next gathered write.
    flushTransmitter(p.serial);
    const int n = drainAfterXoff(p, p.holdBuffer.data());
    p.capture.captureFlushed = 1;
    writeCaptureRecords(p, p.capture.captureLength / kRecordSize, CaptureWriter::command);
    uint16_t length = keepPartialRecord(p, p.capture.captureLength);
    // What came after the XOFF was not shown yet: show it now, and keep it.
    for (int i = 0; i < n; ++i) {
        const uint8_t c = p.holdBuffer[i];
        p.captureBuffer[length++] = c;
        directOut(p.console, c);
        printerEcho(p, c);
        if (c == LF) directOut(p.console, ';');
    }
    p.capture.captureLength = length;
    sendByte(p.serial, XON);
    flushTransmitter(p.serial);
}

void resetCapture(Program& p) {
    p.capture.captureActive = 0;
    clearFcb(captureFcb(p));
    p.capture.captureLength = 0;
}

}  // namespace

void bufferSpaceLeft(Program& p) {
    printDecimal(p.console, static_cast<uint16_t>(kCaptureLimit - p.capture.captureLength));
}

void openCaptureFile(Program& p) {
    checkReceiveName(p.transfer);
    uint8_t* fcb = captureFcb(p);
    clearFcb(fcb);
    for (int i = 0; i < 12; ++i) fcb[i] = p.work.defaultFcb()[i];
    // Said at once: a capture into a file that is not there would be lost, and its
    // first write would blame a full disk for it.
    if (p.bdos.makeFile(fcb) == Bdos::failed || p.bdos.openFile(fcb) == Bdos::failed) {
        clearFcb(fcb);
        errorAbort(p.transfer, kCannotMakeText);
    }
    p.capture.captureLength = 0;
    p.capture.captureFileOpen = 1;
    printText(p.console, "\r\n** Memory buffer available **\r\n");
}

void showCaptureState(Program& p) {
    printText(p.console, "\r\n** Memory buffer ");
    printText(p.console, p.capture.captureActive ? "open **\r\n\n;" : "closed **\r\n\n");
}

void captureStart(Program& p) {
    if (!p.capture.captureFileOpen) return;
    p.capture.captureActive = p.capture.captureFileOpen;
    showCaptureState(p);
}

void captureStop(Program& p) {
    p.capture.captureActive = 0;
    showCaptureState(p);
}

void captureByte(Program& p, uint8_t c) {
    if (!p.capture.captureActive) return;
    p.captureBuffer[p.capture.captureLength++] = c;
    if (c == LF) {
        directOut(p.console, CR);
        directOut(p.console, ';');
    }
    if (p.capture.captureLength >= kCaptureLimit) flushCapture(p);
}

int drainAfterXoff(Program& p, uint8_t* holdingBuffer) {
    int n = 0;
    while (n < kHoldCapacity) {
        const auto c = receiveShort(p.serial);
        if (!c) break;
        if (*c >= kFirstDroppedControl && *c <= kLastDroppedControl) continue;
        holdingBuffer[n++] = *c;
    }
    return n;
}

void writeCaptureFile(Program& p, CaptureWriter writer) {
    const uint16_t length = p.capture.captureLength;
    const int records = (length + 1 + kRecordSize - 1) / kRecordSize;
    // Ctrl-Z ends the text and fills its last record, as CP/M fills a text file: the
    // rest of that record would hold text of an earlier fill of the buffer.
    std::fill(&p.captureBuffer[length], &p.captureBuffer[0] + records * kRecordSize, SUB);
    const bool kept = writeCaptureRecords(p, records, writer);
    if (kept) p.bdos.closeFile(captureFcb(p));
    p.capture.captureFileOpen = 0;
}

void wrtCommand(Program& p) {
    if (!p.capture.captureFileOpen) {
        printText(p.console, "++ No File Open ++\r\n\x07");
        return;
    }
    writeCaptureFile(p, CaptureWriter::command);
    resetCapture(p);
    p.capture.captureFlushed = 0;
}

void saveCaptureFile(Program& p) {
    writeCaptureFile(p, CaptureWriter::exit);
    resetCapture(p);
    p.capture.captureFlushed = 0;
}

void delCommand(Program& p) {
    if (!p.capture.captureFileOpen) {
        printText(p.console, "++ No File Open ++\r\n\x07");
        return;
    }
    p.bdos.deleteFile(captureFcb(p));
    p.capture.captureFileOpen = 0;
    resetCapture(p);
}

}  // namespace vandro
