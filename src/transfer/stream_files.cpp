/*
 * Supplies the streaming protocols with files to send and stores the files they receive, one at a
 * time. The default FCB is the shared state: it names the file in hand from its opening to its
 * close, so nothing else may rewrite it in between. When sending, the batch list is built first,
 * then each entry is opened, read by offset and finished. When receiving, a free name is settled,
 * the file is opened anew or for resuming, data is appended, and either completion or abandonment
 * ends it.
 */
#include "transfer/stream_files.h"

#include <algorithm>
#include <string_view>

#include "console/console.h"
#include "disk/file_names.h"
#include "files/bdos.h"
#include "files/received_names.h"
#include "transfer/batch_names.h"
#include "transfer/link.h"
#include "transfer/transfer_files.h"

namespace vandro {

namespace {

// NAME.TYP of the default FCB, attribute bits left out.
std::string fcbNameText(const uint8_t* fcb) {
    std::string text;
    const uint8_t* name = fcb + fcb::name;
    for (int i = 0; i < fcb::nameLength; ++i)
        if ((name[i] & 0x7F) != ' ') text += static_cast<char>(name[i] & 0x7F);
    // Only the first type character is tested: a blank there means no type, so "MAKEFILE" gets no
    // trailing dot, while "README  TXT" becomes "README.TXT".
    if ((name[fcb::nameLength] & 0x7F) == ' ') return text;
    text += '.';
    for (int i = fcb::nameLength; i < fcb::nameTypeLength; ++i)
        if ((name[i] & 0x7F) != ' ') text += static_cast<char>(name[i] & 0x7F);
    return text;
}

void sayFile(Transfer& t, std::string_view verb, const std::string& name, std::optional<uint64_t> size) {
    if (quiet(t)) return;
    printText(t.console, "\r\n");
    printText(t.console, verb);
    printText(t.console, " ");
    printText(t.console, name);
    if (size) {
        printText(t.console, " (");
        printUnsigned(t.console, *size);
        printText(t.console, " bytes)");
    }
    printText(t.console, "\r\n");
}

// The default FCB names `cpmName` on the current drive.
void nameDefaultFcb(Transfer& t, const bdos::CpmName& cpmName) {
    uint8_t* fcb = t.work.defaultFcb();
    clearFcb(fcb);
    std::copy(cpmName.begin(), cpmName.end(), fcb + fcb::name);
}

}  // namespace

// ---- sending -------------------------------------------------------------------

DriveSource::DriveSource(Transfer& t, LinePort& port, ConsoleView& view) : t_(t), port_(port), view_(view) {
    // Must come before the first next(), which walks the list by batchFilesLeft and
    // batchListPosition.
    buildBatchList(t_);
}

std::optional<protocol::FileInfo> DriveSource::next() {
    while (t_.batchFilesLeft > 0) {
        // Count and position both move on before the open is tried, so a file that can not be
        // opened is passed over once and not met again.
        --t_.batchFilesLeft;
        uint8_t* fcb = t_.work.defaultFcb();
        std::copy_n(&t_.batchList[t_.batchListPosition], kBatchEntrySize, fcb);
        t_.batchListPosition = static_cast<uint16_t>(t_.batchListPosition + kBatchEntrySize);
        name_ = fcbNameText(fcb);
        const auto facts = t_.bdos.openStream(fcb);
        if (!facts) {
            view_.notice("++ Can not open " + name_ + ", not sent ++");
            continue;
        }
        ++offered_;
        sayFile(t_, "Sending", name_, facts->size);
        view_.beginFile();
        return protocol::FileInfo{name_, facts->size, facts->modified};
    }
    return std::nullopt;
}

size_t DriveSource::read(uint64_t offset, uint8_t* into, size_t most) {
    // The offset comes with each call and no position is kept here, so a protocol may go back to
    // repeat data.
    const auto got = t_.bdos.readStreamAt(t_.work.defaultFcb(), offset, into, most);
    if (got) return *got;
    // A short file must not go out as whole: the transfer stops, the remote side told.
    view_.notice("++ DISK READ ERROR ++");
    port_.stopForLocalFault();
    return 0;
}

void DriveSource::finished(protocol::FileEnd end) {
    view_.endFile();
    // The file is closed however it ended; an end that is neither taken nor declined adds no count
    // and no message here.
    t_.bdos.closeFile(t_.work.defaultFcb());
    if (end == protocol::FileEnd::taken) {
        ++sent_;
        if (!quiet(t_)) view_.notice(name_ + " Transferred");
    } else if (end == protocol::FileEnd::declined) {
        view_.notice("++ " + name_ + " skipped by the receiver ++");
    }
}

// ---- receiving -----------------------------------------------------------------

bool DriveSink::chooseName(const protocol::FileInfo& info) {
    const auto taken = [this](std::string_view text) {
        const auto cpm = bdos::cpmNameOfHost(text);
        // A text with no CP/M form is answered as taken, so it does not pass for a free name.
        if (!cpm) return true;
        nameDefaultFcb(t_, *cpm);
        t_.bdos.setDta(t_.work.defaultDta());
        return t_.bdos.searchFirst(t_.work.defaultFcb()) != Bdos::failed;
    };
    std::string refusal;
    const auto name = bdos::driveNameFor(info.name, taken, &refusal);
    if (!name) {
        view_.notice(refusal + ", file skipped");
        return false;
    }
    // The look-ups above put each candidate into the same FCB, so the chosen name has to be set
    // again.
    nameDefaultFcb(t_, name->fcbName);
    name_ = name->text;
    if (name->shortened) view_.notice("++ Saved as " + name_ + " ++");
    return true;
}

protocol::Sink::Decision DriveSink::open(const protocol::FileInfo& info, bool resume) {
    // Cleared first, so that after a refusal write, complete and abandon find no open file and do
    // nothing.
    open_ = false;
    resumed_ = false;
    if (!chooseName(info)) return {};
    uint8_t* fcb = t_.work.defaultFcb();
    modified_ = info.modified;
    if (resume) {
        if (const auto length = t_.bdos.openForResume(fcb)) {
            open_ = true;
            resumed_ = true;
            // Counting starts at the length already on disk: with 5000 bytes kept, a first write
            // of 1024 reports 6024.
            stored_ = *length;
            sayFile(t_, "Resuming", name_, info.size);
            view_.beginFile();
            return {true, *length};
        }
        nameDefaultFcb(t_, *bdos::cpmNameOfHost(name_));
    }
    // As the classic batch receive: a protected file of the name is moved aside, an
    // existing one backed up when the image asks; the new one replaces it only whole.
    releaseProtectedFile(t_);
    // The FCB is named afresh after each step that works through it, so the next one starts from
    // the chosen name and not from what the last left there.
    nameDefaultFcb(t_, *bdos::cpmNameOfHost(name_));
    if (t_.cfg.backupOnReceive() && !backUpForStream(t_)) {
        view_.notice("++ " + name_ + " exists and can not be backed up, file skipped ++");
        return {};
    }
    nameDefaultFcb(t_, *bdos::cpmNameOfHost(name_));
    if (t_.bdos.makePendingFile(fcb) == Bdos::failed) {
        view_.notice("++ ERROR -- Can not open " + name_ + ", file skipped ++");
        return {};
    }
    open_ = true;
    stored_ = 0;
    sayFile(t_, "Receiving", name_, info.size);
    view_.beginFile();
    return {true, 0};
}

bool DriveSink::write(const uint8_t* data, size_t count) {
    if (!open_) return false;
    if (t_.bdos.writeStreamBytes(t_.work.defaultFcb(), data, count) == Bdos::ok) {
        // Only bytes that were written count. After a failure the file stays open here, and
        // abandon still has to end it.
        stored_ += count;
        view_.bytesStored(stored_);
        return true;
    }
    view_.notice("++ DISK FULL ++");
    return false;
}

void DriveSink::complete() {
    if (!open_) return;
    // Cleared before the close, so a later abandon can not touch this file, even when the close
    // fails.
    open_ = false;
    view_.endFile();
    if (t_.bdos.closeStream(t_.work.defaultFcb(), modified_) != Bdos::ok) {
        view_.notice("++ ERROR -- Can not close " + name_ + " ++");
        return;
    }
    ++received_;
    if (!quiet(t_)) view_.notice(name_ + " Transferred");
}

void DriveSink::abandon(bool keepPartial) {
    if (!open_) return;
    open_ = false;
    view_.endFile();
    uint8_t* fcb = t_.work.defaultFcb();
    // A resumed file is kept whatever the caller asks, since part of it was there before this
    // transfer. If keeping fails, it is discarded like the others.
    if ((keepPartial || resumed_) && t_.bdos.keepPartial(fcb) == Bdos::ok) {
        view_.notice("++ Partial file kept: " + name_ + " (the sender may resume it) ++");
        return;
    }
    t_.bdos.abandonPendingFile(fcb);
    t_.bdos.closeFile(fcb);
    view_.notice("++ UNFINISHED FILE DELETED ++");
}

}  // namespace vandro
