#include "transfer/batch_names.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/loop_entry.h"
#include "transfer/transfer.h"
#include "console/console.h"
#include "disk/file_names.h"
#include "serial/serial.h"
#include "transfer/link.h"
#include "transfer/transfer_files.h"
#include "transfer/xmodem_send.h"

namespace vandro {

namespace {

constexpr uint8_t kNameError = 'u';
constexpr int kNameRequests = 90;
constexpr int kStoredNameLimit = 34;
constexpr uint8_t kNameByteUnits = 5;
constexpr uint8_t kNameRequestUnits = 2;
constexpr uint8_t kQuietShowUnits = 3;
// A name that fails this often ends the batch, as a record's ninth error does.
constexpr int kNameErrorLimit = 9;

// ---- the list ----------------------------------------------------------------

void appendMatch(Transfer& t) {
    const uint8_t* fcb = t.work.defaultFcb();
    if (fcb[fcb::systemByte] & fcb::attributeBit) return;
    if (t.batchFilesLeft >= kBatchListEntries) return;
    std::copy_n(fcb, kBatchEntrySize, &t.batchList[t.batchFilesLeft * kBatchEntrySize]);
    ++t.batchFilesLeft;
}

// Parses one word in a buffer of the command line's size, so that no word is cut
// or overruns it, then walks its matches.
void addMatchesOf(Transfer& t, std::string_view word) {
    LineBuffer<kCommandCapacity> pattern;
    const size_t length = std::min<size_t>(word.size(), kCommandCapacity);
    pattern.count() = static_cast<uint8_t>(length);
    for (int i = 0; i < kCommandCapacity; ++i)
        pattern.text()[i] = i < static_cast<int>(length) ? toUpper(static_cast<uint8_t>(word[i])) : ' ';
    parseFileNames(pattern.data(), t.work.defaultFcb());
    while (findNextMatch(t)) appendMatch(t);
}

// The words after the command word: from the line typed at the prompt, or from
// the program's own command line when that started the command.
template <typename Visit>
void forEachPattern(const Transfer& t, Visit visit) {
    if (t.work.command.startupCommand) {
        for (const std::string& word : t.work.command.startupWords) visit(std::string_view(word));
        return;
    }
    const auto* text = reinterpret_cast<const char*>(t.work.commandBuffer.text());
    const std::string_view line(text, t.work.commandBuffer.count());
    bool first = true;
    size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        const size_t end = std::min(line.find(' ', at), line.size());
        if (!first) visit(line.substr(at, end - at));
        first = false;
        at = end;
    }
}

// ---- sending a name ----------------------------------------------------------

// How long an answer in the name exchange is looked for among other bytes: a line
// that never stops talking without giving it fails the name, as a silent one does.
Micros answerDeadline(Transfer& t, uint8_t units) { return t.serial.host.now() + units * waitUnitDuration(t); }

// The receiver's ACK of one name byte; what it sends besides is passed over and
// never counts in the name's checksum.
bool awaitNameByteAck(Transfer& t) {
    const uint8_t sum = t.recordChecksum;
    const Micros giveUp = answerDeadline(t, kNameByteUnits);
    for (;;) {
        const auto got = receiveLinkByte(t, 1);
        if (!got || *got == ACK || t.serial.host.now() >= giveUp) {
            t.recordChecksum = sum;
            return got == ACK;
        }
    }
}

bool isSkippedAnswer(uint8_t b) { return b == SUB || b == CR || b == LF; }

// Sends the name in the default FCB; true when the receiver's checksum agreed.
bool sendNameBytes(Transfer& t) {
    const uint8_t* name = t.work.defaultFcb() + fcb::name;
    t.recordChecksum = 0;
    for (int i = 0; i < fcb::nameTypeLength; ++i) {
        sendLinkByte(t, name[i] & 0x7F);
        if (!awaitNameByteAck(t)) return false;
    }
    sendLinkByte(t, SUB);
    const uint8_t expected = t.recordChecksum;
    // An answer of SUB, CR or LF cannot be told from the bytes passed over here, so
    // such a checksum is taken on trust. The right answer itself is taken at once:
    // the receiver waits only one unit for our ACK.
    const bool trusted = isSkippedAnswer(expected);
    const Micros giveUp = answerDeadline(t, kNameByteUnits);
    for (;;) {
        const auto got = receiveLinkByte(t, 1);
        if (got == expected) return true;
        if (got && isSkippedAnswer(*got) && t.serial.host.now() < giveUp) continue;
        return trusted;
    }
}

// ---- receiving a name --------------------------------------------------------

// ACKs and the short waits between name bytes stay out of the name's checksum.
void ackNameByte(Transfer& t) {
    const uint8_t sum = t.recordChecksum;
    sendAck(t);
    t.recordChecksum = sum;
}

// The byte dropped, if one came.
std::optional<uint8_t> dropOneShortUnit(Transfer& t) {
    const uint8_t sum = t.recordChecksum;
    const auto dropped = receiveShortUnit(t);
    t.recordChecksum = sum;
    return dropped;
}

// A sender that gave up says so with two CANs in a row.
void requestName(Transfer& t) {
    t.ignoreAckAndDot = 0;
    CancelFromLine cancel;
    for (int i = 0; i < kNameRequests; ++i) {
        checkKeyboardAbort(t);
        sendLinkByte(t, NAK);
        const auto got = receiveLinkByte(t, kNameRequestUnits);
        if (got == ACK) return;
        if (cancel.heard(got)) cancelTransfer(t);
    }
    cancelTransfer(t);
}

// The sender's closing ACK after our checksum.
bool confirmName(Transfer& t, uint8_t checksum) {
    const Micros giveUp = answerDeadline(t, kNameByteUnits);
    for (;;) {
        const auto got = receiveLinkByte(t, 1);
        if (!got) return false;
        if (*got == ACK) return true;
        if (*got != checksum && *got != CR && *got != LF) return false;
        if (t.serial.host.now() >= giveUp) return false;
    }
}

enum class NameResult { arrived, noMoreFiles, failed };

// One name after an acknowledged request. The bytes are kept aside until the
// whole name has come and proved a plain CP/M name: nothing else of the FCB is
// overwritten, and nothing the remote side sends can name a path.
NameResult receiveNameBytes(Transfer& t) {
    std::array<uint8_t, kStoredNameLimit> stored;
    int count = 0;
    t.ignoreAckAndDot = 1;
    t.recordChecksum = 0;
    for (;;) {
        const auto got = receiveLinkByte(t, kNameByteUnits);
        const auto followed = dropOneShortUnit(t);
        if (!got) {
            printUnlessQuiet(t, "Time out receiving filename\r\n");
            return NameResult::failed;
        }
        if (*got == EOT) {
            t.ignoreAckAndDot = 0;
            // The end of the batch stands in place of a name, and the sender says
            // nothing more (or its EOT again). An EOT after name bytes, or one that
            // other bytes follow at once, is line noise in a name: asked again.
            if (count == 0 && (!followed || *followed == EOT)) return NameResult::noMoreFiles;
            return NameResult::failed;
        }
        if (*got == SUB) {
            t.ignoreAckAndDot = 0;
            if (!isPlainReceivedName(stored.data(), count)) return NameResult::failed;
            const uint8_t checksum = t.recordChecksum;
            sendLinkByte(t, checksum);
            if (!confirmName(t, checksum)) return NameResult::failed;
            uint8_t* name = t.work.defaultFcb() + fcb::name;
            std::fill_n(name, fcb::nameTypeLength, ' ');
            std::copy_n(stored.begin(), count, name);
            return NameResult::arrived;
        }
        ackNameByte(t);
        stored[count++] = *got;
        if (count == kStoredNameLimit) return NameResult::failed;
    }
}

}  // namespace

void buildBatchList(Transfer& t) {
    t.batchListBuilt = 1;
    t.batchFilesLeft = 0;
    forEachPattern(t, [&t](std::string_view word) { addMatchesOf(t, word); });
    t.batchListPosition = 0;
}

bool findNextMatch(Transfer& t) {
    uint8_t* fcb = t.work.defaultFcb();
    t.bdos.setDta(t.work.defaultDta());
    fcb[fcb::extent] = 0;
    uint8_t result;
    if (!t.walkActive) {
        t.walkActive = 1;
        std::copy_n(fcb, t.walkPattern.size(), t.walkPattern.begin());
        result = t.bdos.searchFirst(fcb);
    } else {
        // Find the last name again, so that the search goes on from there whatever
        // other disk work came in between; then the pattern takes over.
        fcb[fcb::drive] = t.walkPattern[fcb::drive];
        std::copy(t.walkLastName.begin(), t.walkLastName.end(), fcb + fcb::name);
        t.bdos.searchFirst(fcb);
        std::copy(t.walkPattern.begin(), t.walkPattern.end(), fcb);
        result = t.bdos.searchNext();
    }
    if (result == Bdos::failed) {
        t.walkActive = 0;
        return false;
    }
    const uint8_t* entry = dirEntry::found(t.work.defaultDta(), result) + dirEntry::name;
    std::copy_n(entry, fcb::nameTypeLength, t.walkLastName.begin());
    std::copy_n(entry, fcb::nameTypeLength, fcb + fcb::name);
    fcb[fcb::extent] = 0;
    fcb[fcb::currentRecord] = 0;
    return true;
}

bool sendNextName(Transfer& t) {
    printUnlessQuiet(t, "Awaiting name NAK\r\n");
    waitForStartSignal(t, 100);
    sendAck(t);
    if (t.batchFilesLeft == 0) {
        sendLinkByte(t, EOT);
        return false;
    }
    --t.batchFilesLeft;
    std::copy_n(&t.batchList[t.batchListPosition], kBatchEntrySize, t.work.defaultFcb());
    t.batchListPosition = static_cast<uint16_t>(t.batchListPosition + kBatchEntrySize);
    // A receiver that refuses every try would be sent the name for ever.
    for (int errors = 1; !sendNameBytes(t); ++errors) {
        sendLinkByte(t, kNameError);
        printText(t.console, "\r\n++ ERROR sending name  ++\r\n");
        if (errors == kNameErrorLimit) cancelTransfer(t);
        waitForStartSignal(t, 100);
        sendAck(t);
    }
    sendAck(t);
    return true;
}

bool receiveNextName(Transfer& t) {
    uint8_t* fcb = t.work.defaultFcb();
    clearFcbName(fcb);
    printUnlessQuiet(t, "Awaiting file name\r\n");
    // A sender that never gets a name across would be asked for ever.
    for (int errors = 1;; ++errors) {
        requestName(t);
        switch (receiveNameBytes(t)) {
            case NameResult::arrived: return true;
            case NameResult::noMoreFiles: return false;
            case NameResult::failed: break;
        }
        clearFcbName(fcb);
        printUnlessQuiet(t, "\r\n**  Checksum error  **\r\n");
        if (errors == kNameErrorLimit) cancelTransfer(t);
    }
}

// Bounded as every wait for a quiet line, so that a sender that never stops talking
// cannot hold the batch before its file.
void showUntilQuiet(Transfer& t) {
    const auto shown = [&t] {
        const auto got = receiveLinkByte(t, kQuietShowUnits);
        if (got) directOut(t.console, *got);
        return got.has_value();
    };
    discardUntilQuiet(t.serial, kQuietShowUnits * waitUnitDuration(t), shown);
}

}  // namespace vandro
