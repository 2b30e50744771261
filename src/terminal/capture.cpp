#include "terminal/capture.h"

#include <algorithm>

#include "core/loop_entry.h"
#include "terminal/terminal.h"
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

uint8_t* captureFcb(Terminal& term) { return term.capture.captureFcb.data(); }

// A flush writes the whole records of the buffer; the bytes after them (always
// 16,186 mod 128 = 58) move to the front and stay ahead of what comes next, so the
// file keeps every captured byte once, in order.
uint16_t keepPartialRecord(Terminal& term, uint16_t length) {
    const uint16_t whole = static_cast<uint16_t>(length / kRecordSize * kRecordSize);
    const uint16_t left = static_cast<uint16_t>(length - whole);
    for (uint16_t i = 0; i < left; ++i) term.captureBuffer[i] = term.captureBuffer[whole + i];
    return left;
}

[[noreturn]] void diskFull(Terminal& term) {
    sendLinkByte(term.transfer, CAN);
    term.bdos.closeFile(captureFcb(term));
    term.bdos.setDta(term.work.defaultDta());
    errorAbort(term.transfer, kDiskFullText);
}

// The capture file is closed and erased because it would hold no text. At the exit
// the exit goes on; otherwise the end of a transfer takes over.
void nothingToSave(Terminal& term, CaptureWriter writer) {
    term.bdos.closeFile(captureFcb(term));
    term.bdos.deleteFile(captureFcb(term));
    printText(term.console, "++ Nothing to save, erasing file ++\r\n\x07");
    if (writer == CaptureWriter::command) abandon(finishTransfer(term.transfer, LineAfterTransfer::asOptionsSay));
}

// Writes the buffer's first `records` records. A buffer with nothing captured holds
// no text: after an earlier flush nothing is written, otherwise the file is erased.
// Returns false when the file was erased.
bool writeCaptureRecords(Terminal& term, int records, CaptureWriter writer) {
    if (term.capture.captureLength == 0) {
        if (term.capture.captureFlushed) return true;
        nothingToSave(term, writer);
        return false;
    }
    for (int r = 0; r < records; ++r) {
        term.bdos.setDta(&term.captureBuffer[r * kRecordSize]);
        if (term.bdos.writeSequential(captureFcb(term)) != Bdos::ok) diskFull(term);
    }
    term.bdos.setDta(term.work.defaultDta());
    return true;
}

void flushCapture(Terminal& term) {
    sendByte(term.serial, XOFF);
    // The XOFF has to reach the remote now, not with the next gathered write.
    flushTransmitter(term.serial);
    const int n = drainAfterXoff(term, term.holdBuffer.data());
    term.capture.captureFlushed = 1;
    writeCaptureRecords(term, term.capture.captureLength / kRecordSize, CaptureWriter::command);
    uint16_t length = keepPartialRecord(term, term.capture.captureLength);
    // What came after the XOFF was not shown yet: show it now, and keep it.
    for (int i = 0; i < n; ++i) {
        const uint8_t c = term.holdBuffer[i];
        term.captureBuffer[length++] = c;
        directOut(term.console, c);
        printerEcho(term, c);
        if (c == LF) directOut(term.console, ';');
    }
    term.capture.captureLength = length;
    sendByte(term.serial, XON);
    flushTransmitter(term.serial);
}

void resetCapture(Terminal& term) {
    term.capture.captureActive = 0;
    clearFcb(captureFcb(term));
    term.capture.captureLength = 0;
}

}  // namespace

void bufferSpaceLeft(Terminal& term) {
    printDecimal(term.console, static_cast<uint16_t>(kCaptureLimit - term.capture.captureLength));
}

std::optional<Next> openCaptureFile(Terminal& term) {
    if (auto refused = checkReceiveName(term.transfer)) return refused;
    uint8_t* fcb = captureFcb(term);
    clearFcb(fcb);
    for (int i = 0; i < 12; ++i) fcb[i] = term.work.defaultFcb()[i];
    // Said at once: a capture into a file that is not there would be lost, and its
    // first write would blame a full disk for it.
    if (term.bdos.makeFile(fcb) == Bdos::failed || term.bdos.openFile(fcb) == Bdos::failed) {
        clearFcb(fcb);
        errorAbort(term.transfer, kCannotMakeText);
    }
    term.capture.captureLength = 0;
    term.capture.captureFileOpen = 1;
    printText(term.console, "\r\n** Memory buffer available **\r\n");
    return std::nullopt;
}

void showCaptureState(Terminal& term) {
    printText(term.console, "\r\n** Memory buffer ");
    printText(term.console, term.capture.captureActive ? "open **\r\n\n;" : "closed **\r\n\n");
}

void captureStart(Terminal& term) {
    if (!term.capture.captureFileOpen) return;
    term.capture.captureActive = term.capture.captureFileOpen;
    showCaptureState(term);
}

void captureStop(Terminal& term) {
    term.capture.captureActive = 0;
    showCaptureState(term);
}

void captureByte(Terminal& term, uint8_t c) {
    if (!term.capture.captureActive) return;
    term.captureBuffer[term.capture.captureLength++] = c;
    if (c == LF) {
        directOut(term.console, CR);
        directOut(term.console, ';');
    }
    if (term.capture.captureLength >= kCaptureLimit) flushCapture(term);
}

int drainAfterXoff(Terminal& term, uint8_t* holdingBuffer) {
    int n = 0;
    while (n < kHoldCapacity) {
        const auto c = receiveShort(term.serial);
        if (!c) break;
        if (*c >= kFirstDroppedControl && *c <= kLastDroppedControl) continue;
        holdingBuffer[n++] = *c;
    }
    return n;
}

void writeCaptureFile(Terminal& term, CaptureWriter writer) {
    const uint16_t length = term.capture.captureLength;
    const int records = (length + 1 + kRecordSize - 1) / kRecordSize;
    // Ctrl-Z ends the text and fills its last record, as CP/M fills a text file: the
    // rest of that record would hold text of an earlier fill of the buffer.
    std::fill(&term.captureBuffer[length], &term.captureBuffer[0] + records * kRecordSize, SUB);
    const bool kept = writeCaptureRecords(term, records, writer);
    if (kept) term.bdos.closeFile(captureFcb(term));
    term.capture.captureFileOpen = 0;
}

void wrtCommand(Terminal& term) {
    if (!term.capture.captureFileOpen) {
        printText(term.console, "++ No File Open ++\r\n\x07");
        return;
    }
    writeCaptureFile(term, CaptureWriter::command);
    resetCapture(term);
    term.capture.captureFlushed = 0;
}

void saveCaptureFile(Terminal& term) {
    writeCaptureFile(term, CaptureWriter::exit);
    resetCapture(term);
    term.capture.captureFlushed = 0;
}

void delCommand(Terminal& term) {
    if (!term.capture.captureFileOpen) {
        printText(term.console, "++ No File Open ++\r\n\x07");
        return;
    }
    term.bdos.deleteFile(captureFcb(term));
    term.capture.captureFileOpen = 0;
    resetCapture(term);
}

}  // namespace vandro
