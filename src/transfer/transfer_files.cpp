#include "transfer/transfer_files.h"

#include <algorithm>
#include <array>

#include "core/loop_entry.h"
#include "core/options.h"
#include "transfer/transfer.h"
#include "console/console.h"
#include "disk/file_names.h"
#include "files/bdos.h"
#include "files/bdos_names.h"
#include "transfer/link.h"
#include "transfer/send_time.h"

namespace vandro {

namespace {

constexpr int kMaxBufferRecords = kTransferBufferSize / kRecordSize;

// A position left over from earlier work must not make a file start elsewhere.
void rewind(uint8_t* fcb) {
    fcb[fcb::extent] = 0;
    fcb[fcb::s2] = 0;
    fcb[fcb::currentRecord] = 0;
}

bool hasWildcard(const uint8_t* fcb) {
    return std::any_of(fcb + fcb::name, fcb + fcb::name + fcb::nameTypeLength, [](uint8_t c) { return c == '?'; });
}

bool isBakFile(const uint8_t* fcb) {
    return std::equal(fcb + fcb::type, fcb + fcb::type + 3, "BAK", [](uint8_t c, char b) { return (c & 0x7F) == b; });
}

// NAME.TYP becomes NAME.BAK on the same drive; a BAK of that name goes first.
// The rename takes its new name from the FCB's second slot.
uint8_t renameToBak(Transfer& t) {
    uint8_t* fcb = t.work.defaultFcb();
    // A BAK file cannot be kept as its own backup; the delete below would take it.
    if (isBakFile(fcb)) return Bdos::failed;
    uint8_t* slot = fcb + fcb::newName;
    slot[fcb::drive] = fcb[fcb::drive];
    std::copy(fcb + fcb::name, fcb + fcb::name + fcb::nameLength, slot + fcb::name);
    std::copy_n("BAK", 3, slot + fcb::type);
    t.bdos.deleteFile(slot);
    slot[fcb::drive] = 0;
    return t.bdos.renameFile(fcb);
}

[[noreturn]] void diskFull(Transfer& t) {
    t.bdos.setDta(t.work.defaultDta());
    sendCancelBytes(t);
    // The records written before the failure are put under the file's name, in
    // single and in batch mode, so the file is no longer this transfer's to delete.
    // A disk that cannot even take that keeps nothing half there. Either way the
    // message below must be seen.
    if (t.bdos.closeFile(t.work.defaultFcb()) == Bdos::failed) deleteUnfinishedFile(t);
    t.receiveFileCreated = false;
    errorAbort(t, kDiskFullText);
}

}  // namespace

bool isPlainReceivedName(const uint8_t* bytes, int length) {
    if (length < 1 || length > fcb::nameTypeLength) return false;
    // Bit 7 would pass for an attribute in the file layer; on the wire it is no name.
    if (std::any_of(bytes, bytes + length, [](uint8_t c) { return c & 0x80; })) return false;
    std::array<uint8_t, fcb::nameTypeLength> name;
    name.fill(' ');
    std::copy_n(bytes, length, name.begin());
    // '?' passes here so that the wildcard check gives its own message.
    return bdos::nameFromFcb(name.data(), bdos::Wildcards::allowed).has_value();
}

std::optional<Next> refuseWildcardName(Transfer& t) {
    if (!hasWildcard(t.work.defaultFcb())) return std::nullopt;
    printText(t.console, "++ NO WILDCARDS ALLOWED FOR TEXT FILES ++\r\n\x07");
    // A batch sender waits for this file to start: it must hear that it will not.
    if (optionGiven(t.work, 'B')) cancelTransfer(t);
    return Next::resetToPrompt();
}

std::optional<Next> checkReceiveName(Transfer& t) {
    uint8_t* fcb = t.work.defaultFcb();
    if (auto refused = refuseWildcardName(t)) return refused;
    if (optionGiven(t.work, 'B')) {
        t.bdos.deleteFile(fcb);
        return std::nullopt;
    }
    t.bdos.setDta(t.work.defaultDta());
    if (t.bdos.searchFirst(fcb) == Bdos::failed) return std::nullopt;
    printText(t.console, "File exists - erase?  (Y/N): \x07");
    if (readKeyUpper(t.console) != 'Y') return Next::resetToPrompt();
    printText(t.console, "\r\n");
    t.bdos.deleteFile(fcb);
    return std::nullopt;
}

Next reportNoFileName(Transfer& t) {
    printText(t.console, "++ NO FILE SPECIFIED ++\r\n\x07");
    return Next::resetToPrompt();
}

void createReceiveFile(Transfer& t) {
    uint8_t* fcb = t.work.defaultFcb();
    rewind(fcb);
    // Received under a name of its own until it is whole: a program killed or a
    // machine stopped on the way leaves no part of it under its name.
    if (t.bdos.makePendingFile(fcb) == Bdos::failed) errorAbort(t, kCannotMakeText);
    t.receiveFileCreated = true;
    std::copy_n(fcb, t.createdFile.size(), t.createdFile.begin());
}

void measureSendFile(Transfer& t) {
    uint8_t* fcb = t.work.defaultFcb();
    t.bdos.computeFileSize(fcb);
    t.fields.fileRecords = static_cast<uint16_t>(fcb[fcb::randomRecord] | fcb[fcb::randomRecord + 1] << 8);
    fcb[fcb::randomRecord] = 0;
    fcb[fcb::randomRecord + 1] = 0;
}

void openSendFile(Transfer& t) {
    uint8_t* fcb = t.work.defaultFcb();
    rewind(fcb);
    if (t.bdos.openFile(fcb) == Bdos::failed) errorAbort(t, "++ FILE NOT FOUND ++$");
    printSendTime(t);
}

void closeTransferFile(Transfer& t) {
    if (t.bdos.closeFile(t.work.defaultFcb()) == Bdos::failed) {
        // The file could not be put whole under its name. A batch's cancel deletes
        // it with its message; a single receive leaves it no more than a batch does.
        if (!optionGiven(t.work, 'B')) deleteUnfinishedFile(t);
        errorAbortSilently(t);
    }
    t.receiveFileCreated = false;
}

bool deleteUnfinishedFile(Transfer& t) {
    if (!t.receiveFileCreated) return false;
    std::array<uint8_t, fcb::size> fcb{};
    std::copy(t.createdFile.begin(), t.createdFile.end(), fcb.begin());
    t.receiveFileCreated = false;
    return t.bdos.abandonPendingFile(fcb.data());
}

int transferBufferLimit(const Transfer& t) {
    const int records = t.cfg.transferBufferRecords();
    return records == 0 ? kMaxBufferRecords : std::min(records, kMaxBufferRecords);
}

bool getNextRecord(Transfer& t) {
    TransferFields& f = t.fields;
    for (;;) {
        // bufferRecords is a signed 8-bit count: a full 128 reads as -128 and counts
        // down through 127.
        f.bufferRecords = static_cast<int8_t>(f.bufferRecords - 1);
        if (f.bufferRecords >= 0) {
            copyRecord(&t.buffer[f.bufferPosition], t.work.defaultDta());
            f.bufferPosition = static_cast<uint16_t>(f.bufferPosition + kRecordSize);
            return true;
        }
        if (f.readEof) return false;
        const auto limit = static_cast<uint32_t>(transferBufferLimit(t));
        const uint32_t read = t.bdos.readSequentialRun(t.work.defaultFcb(), t.buffer.data(), limit);
        if (read < limit) f.readEof = 1;
        f.bufferRecords = static_cast<int8_t>(read);
        f.bufferPosition = 0;
        t.bdos.setDta(t.work.defaultDta());
    }
}

void storeRecord(Transfer& t) {
    TransferFields& f = t.fields;
    copyRecord(t.work.defaultDta(), &t.buffer[f.bufferPosition]);
    f.bufferPosition = static_cast<uint16_t>(f.bufferPosition + kRecordSize);
    f.bufferRecords = static_cast<int8_t>(f.bufferRecords + 1);
    if (static_cast<uint8_t>(f.bufferRecords) == transferBufferLimit(t)) flushTransferBuffer(t);
}

void flushTransferBuffer(Transfer& t) {
    TransferFields& f = t.fields;
    const int stored = static_cast<uint8_t>(f.bufferRecords);
    if (stored == 0) return;
    if (t.bdos.writeSequentialRun(t.work.defaultFcb(), t.buffer.data(), static_cast<uint32_t>(stored)) !=
        static_cast<uint32_t>(stored))
        diskFull(t);
    t.bdos.setDta(t.work.defaultDta());
    f.bufferRecords = 0;
    f.bufferPosition = 0;
}

void backupExistingFile(Transfer& t) {
    if (hasWildcard(t.work.defaultFcb())) return;
    t.bdos.setDta(t.work.defaultDta());
    if (t.bdos.searchFirst(t.work.defaultFcb()) == Bdos::failed) return;
    if (renameToBak(t) == Bdos::ok || isBakFile(t.work.defaultFcb())) return;
    // The old file could not be moved aside (its BAK is read-only, say): the receive
    // would replace the very file the backup is there to keep. It stays, as a
    // protected file that cannot be moved aside stays, and the batch ends.
    errorAbort(t, kCannotMakeText);
}

bool backUpForStream(Transfer& t) {
    t.bdos.setDta(t.work.defaultDta());
    if (t.bdos.searchFirst(t.work.defaultFcb()) == Bdos::failed) return true;
    return renameToBak(t) == Bdos::ok || isBakFile(t.work.defaultFcb());
}

void releaseProtectedFile(Transfer& t) {
    uint8_t* fcb = t.work.defaultFcb();
    // A pattern would pick whichever file it found first.
    if (t.bdos.version() == 0 || hasWildcard(fcb)) return;
    t.bdos.setDta(t.work.defaultDta());
    const uint8_t found = t.bdos.searchFirst(fcb);
    if (found == Bdos::failed) return;
    const uint8_t* entry = dirEntry::found(t.work.defaultDta(), found);
    if (!(entry[dirEntry::readOnlyByte] & fcb::attributeBit) && !(entry[dirEntry::systemByte] & fcb::attributeBit))
        return;
    std::array<uint8_t, fcb::nameTypeLength> asFound;
    std::copy_n(entry + dirEntry::name, fcb::nameTypeLength, asFound.begin());
    std::copy(asFound.begin(), asFound.end(), fcb + fcb::name);
    fcb[fcb::readOnlyByte] &= ~fcb::attributeBit;
    fcb[fcb::systemByte] &= ~fcb::attributeBit;
    t.bdos.setAttributes(fcb);
    if (renameToBak(t) == Bdos::ok) return;
    // The file could not be moved aside (its BAK is protected too): it keeps its
    // protection, so that the receive that follows cannot delete or empty it.
    std::copy(asFound.begin(), asFound.end(), fcb + fcb::name);
    t.bdos.setAttributes(fcb);
    fcb[fcb::readOnlyByte] &= ~fcb::attributeBit;
    fcb[fcb::systemByte] &= ~fcb::attributeBit;
}

}  // namespace vandro
