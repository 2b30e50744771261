#include "protocol/zmodem_receive.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "protocol/zmodem_frames.h"

namespace vandro::protocol {

namespace {

using namespace zmodem;
using namespace std::chrono_literals;
using Event = FrameReader::Event;
using Wait = FrameLink::Wait;

// ZRINITs sent while no sender answers: as rz, at 0, 10, 20, 30 and 40 s; a session
// the terminal saw start has a sender that answers at once.
constexpr int kInitTries = 5;
constexpr int kInitTriesWhenStarted = 2;
constexpr size_t kLongestAttn = 32;
constexpr Micros kQuietAfterCancel = 500ms;
constexpr Micros kLongestDrain = 5s;
// The files are all in when the sender's ZFIN comes: its "OO" is waited for briefly.
constexpr Micros kOverWait = 2s;
constexpr Micros kSecondOWait = 200ms;
constexpr size_t kRawRead = 256;
// What a sender that ends without "OO" is followed by, kept for the line.
constexpr size_t kMostKeptAfterEnd = 16384;

// A number of the file information, stopping at the first byte that is not a digit;
// nothing when there is no digit or it runs past what a file can hold.
std::optional<uint64_t> number(const char*& at, const char* end, unsigned base) {
    while (at < end && *at == ' ') ++at;
    uint64_t value = 0;
    const char* first = at;
    for (; at < end && *at >= '0' && *at < static_cast<char>('0' + base); ++at) {
        if (value > (uint64_t{1} << 56)) return std::nullopt;
        value = value * base + static_cast<unsigned>(*at - '0');
    }
    if (at == first) return std::nullopt;
    return value;
}

// The ZFILE subpacket: the name up to its NUL, then its length and time (octal).
FileInfo fileInformation(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    const char* nul = static_cast<const char*>(std::memchr(text, 0, size));
    FileInfo info;
    info.name.assign(text, nul ? nul : end);
    if (!nul) return info;
    const char* at = nul + 1;
    const char* fieldsEnd = static_cast<const char*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
    if (!fieldsEnd) fieldsEnd = end;
    info.size = number(at, fieldsEnd, 10);
    if (!info.size) return info;
    const std::optional<uint64_t> modified = number(at, fieldsEnd, 8);
    if (modified && *modified > 0 && *modified < (uint64_t{1} << 40)) info.modified = static_cast<int64_t>(*modified);
    return info;
}

class Receiver {
public:
    Receiver(Port& port, Sink& sink, View& view, const ZmodemReceiveOptions& options)
        : link_(port), sink_(sink), view_(view), options_(options) {}

    Outcome run() {
        flags_ = kCanCrc32;
        if (options_.fullDuplex) flags_ |= kCanFullDuplex | kCanOverlapIo;
        if (options_.escapeControls) escapeControls();
        sendInit();
        for (;;) {
            const FrameLink::Got got = link_.next(link_.now() + options_.timeout);
            std::optional<Outcome> outcome;
            if (got.wait == Wait::interrupted)
                outcome = interrupted();
            else if (got.wait == Wait::timedOut)
                outcome = onTimeout();
            else
                outcome = onEvent(got.event);
            if (outcome) return *outcome;
        }
    }

private:
    enum class Frame { none, senderInit, file, data, command };

    void escapeControls() {
        flags_ |= kEscapeControls;
        link_.writer.setEscapeControls(true);
        link_.reader.setDropControls(true);
    }

    void sendInit() {
        const uint16_t buffer = options_.bufferSize;
        link_.sendHex(Header{FrameType::receiverInit,
                             {static_cast<uint8_t>(buffer), static_cast<uint8_t>(buffer >> 8), 0, flags_}});
    }

    void sendAt(FrameType type, uint64_t position) { link_.sendHex(Header::at(type, static_cast<uint32_t>(position))); }

    std::optional<Outcome> onEvent(Event event) {
        switch (event) {
            case Event::header: idleInits_ = 0; return onHeader(link_.reader.header());
            case Event::subpacket: return onSubpacket();
            case Event::headerError:
                // While the rest of a stream is passed over, its data may look like
                // the start of a header.
                if (discarding_) return std::nullopt;
                link_.sendHex(Header::at(FrameType::nak, 0));
                return countError();
            case Event::dataError: return onDamagedSubpacket();
            case Event::cancelled:
                abandonOpen();
                view_.notice("++ Cancelled by remote ++");
                return Outcome::cancelledByRemote;
            case Event::garbage:
            case Event::none: break;
        }
        return std::nullopt;
    }

    // The cancel, and the rest of the sender's stream read until it has stopped.
    void cancel() {
        link_.sendCancel();
        link_.drainUntilQuiet(kQuietAfterCancel, kLongestDrain);
    }

    std::optional<Outcome> countError() {
        if (++errors_ <= kMaxErrors) return std::nullopt;
        cancel();
        abandonOpen();
        view_.notice("++ Too many errors ++");
        return Outcome::tooManyErrors;
    }

    std::optional<Outcome> onTimeout() {
        view_.notice("++ Time-out ++");
        if (fileOpen_) return requestResend();
        const int tries = options_.startedBySender ? kInitTriesWhenStarted : kInitTries;
        if (++idleInits_ >= tries) {
            cancel();
            return Outcome::tooManyErrors;
        }
        sendInit();
        return std::nullopt;
    }

    // The sender goes back to the first byte not yet written; what it sent meanwhile is
    // dropped until its ZDATA for that byte.
    std::optional<Outcome> requestResend() {
        frame_ = Frame::none;
        sendAttn();
        link_.discardInput();
        sendAt(FrameType::position, received_);
        discarding_ = true;
        return countError();
    }

    std::optional<Outcome> onDamagedSubpacket() {
        const Frame frame = frame_;
        frame_ = Frame::none;
        if (frame == Frame::data && !discarding_) {
            view_.notice("++ CRC error ++");
            return requestResend();
        }
        if (frame == Frame::file || frame == Frame::senderInit || frame == Frame::command) {
            link_.sendHex(Header::at(FrameType::nak, 0));
            return countError();
        }
        return std::nullopt;
    }

    std::optional<Outcome> onHeader(const Header& header) {
        frame_ = Frame::none;
        switch (header.type) {
            case FrameType::requestInit: sendInit(); return countError();
            case FrameType::senderInit:
                if (header.zf0() & kSenderEscapesControls) escapeControls();
                frame_ = Frame::senderInit;
                break;
            case FrameType::file:
                fileFlags_ = header.zf0();
                frame_ = Frame::file;
                break;
            case FrameType::data: return onData(header.position());
            case FrameType::endOfFile: return onEndOfFile(header.position());
            case FrameType::finish: return finish();
            case FrameType::abort:
            case FrameType::fileError:
                abandonOpen();
                view_.notice("++ Cancelled by remote ++");
                return Outcome::cancelledByRemote;
            case FrameType::command: frame_ = Frame::command; break;
            default: break;
        }
        return std::nullopt;
    }

    std::optional<Outcome> onData(uint32_t position) {
        if (!fileOpen_) {
            link_.reader.expectHeader();
            return countError();
        }
        if (position != static_cast<uint32_t>(received_)) {
            link_.reader.expectHeader();
            if (discarding_) return std::nullopt;
            return requestResend();
        }
        discarding_ = false;
        frame_ = Frame::data;
        return std::nullopt;
    }

    std::optional<Outcome> onEndOfFile(uint32_t position) {
        if (fileOpen_ && position == static_cast<uint32_t>(received_)) {
            sink_.complete();
            fileOpen_ = false;
            endOfCompleted_ = position;
            completedOne_ = true;
            discarding_ = false;
            errors_ = 0;
            progress(true);
            sendInit();
            return std::nullopt;
        }
        // Our ZRINIT for the file just taken was lost.
        if (!fileOpen_ && completedOne_ && position == endOfCompleted_) {
            sendInit();
            return countError();
        }
        // The end of data we do not have: a ZRPOS was lost, or data was.
        if (fileOpen_ && (discarding_ || position > static_cast<uint32_t>(received_))) return requestResend();
        return std::nullopt;
    }

    std::optional<Outcome> onSubpacket() {
        const Frame frame = frame_;
        const SubpacketEnd end = link_.reader.end();
        if (end == SubpacketEnd::endOfFrame || end == SubpacketEnd::endAndAck) frame_ = Frame::none;
        switch (frame) {
            case Frame::senderInit: {
                const size_t length = std::min(link_.reader.size(), kLongestAttn);
                const auto* bytes = link_.reader.data();
                attn_.assign(bytes, std::find(bytes, bytes + length, 0));
                sendAt(FrameType::ack, 1);
                return std::nullopt;
            }
            case Frame::file: return openFile();
            case Frame::data: return takeData(end);
            case Frame::command:
                view_.notice("++ Remote command refused ++");
                sendAt(FrameType::complete, 1);
                return std::nullopt;
            case Frame::none: return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<Outcome> takeData(SubpacketEnd end) {
        if (discarding_) return std::nullopt;
        const size_t count = link_.reader.size();
        if (count > 0 && !sink_.write(link_.reader.data(), count)) {
            cancel();
            fileOpen_ = false;
            sink_.abandon(false);
            view_.notice("++ Disk full ++");
            return Outcome::diskFull;
        }
        received_ += count;
        ++blocks_;
        errors_ = 0;
        if (end == SubpacketEnd::goOnAndAck || end == SubpacketEnd::endAndAck) sendAt(FrameType::ack, received_);
        progress(false);
        return std::nullopt;
    }

    std::optional<Outcome> openFile() {
        const FileInfo info = fileInformation(link_.reader.data(), link_.reader.size());
        if (fileOpen_ && info.name == openName_) {
            // Our ZRPOS was lost: the same answer again.
            sendAt(FrameType::position, received_);
            return countError();
        }
        abandonOpen();
        if (info.name.empty() || (skippedName_ && *skippedName_ == info.name)) {
            sendAt(FrameType::skip, 0);
            return countError();
        }
        const bool resume = fileFlags_ == kResume || options_.resume;
        const Sink::Decision decision = sink_.open(info, resume);
        if (!decision.accept) {
            skippedName_ = info.name;
            sendAt(FrameType::skip, 0);
            return std::nullopt;
        }
        skippedName_.reset();
        fileOpen_ = true;
        completedOne_ = false;
        discarding_ = false;
        openName_ = info.name;
        received_ = decision.offset;
        total_ = info.size;
        blocks_ = 0;
        errors_ = 0;
        progress(true);
        sendAt(FrameType::position, received_);
        return std::nullopt;
    }

    void abandonOpen() {
        if (!fileOpen_) return;
        fileOpen_ = false;
        sink_.abandon(true);
    }

    // The Attn string interrupts a streaming sender before the receiver speaks; its
    // break and pause codes have no meaning on this line and are left out.
    void sendAttn() {
        std::string bytes;
        for (const uint8_t byte : attn_)
            if (byte != 0xDD && byte != 0xDE) bytes.push_back(static_cast<char>(byte));
        if (!bytes.empty()) link_.port().send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    Outcome interrupted() {
        const Interruption why = link_.port().interruption();
        abandonOpen();
        if (why == Interruption::carrierLost) {
            view_.notice("++ Carrier lost ++");
            return Outcome::carrierLost;
        }
        sendAttn();
        if (why == Interruption::endingSignal) {
            link_.sendCancel();
            return Outcome::endingSignal;
        }
        cancel();
        view_.notice("++ Cancelled ++");
        return Outcome::cancelledByUser;
    }

    // The sender's ZFIN: ours in answer, then its "OO" (or its ZFIN again, when ours
    // was lost). A sender that ends with a file still open has not sent all of it.
    Outcome finish() {
        const bool incomplete = fileOpen_;
        if (incomplete) {
            abandonOpen();
            view_.notice("++ File incomplete ++");
        }
        const Outcome outcome = incomplete ? Outcome::cancelledByRemote : Outcome::completed;
        for (int attempt = 0; attempt < kFinishTries; ++attempt) {
            sendAt(FrameType::finish, 0);
            if (!finishAgain()) break;
        }
        return outcome;
    }

    // Waits for the "OO"; true when the sender's ZFIN came again instead. What comes
    // after the "OO", or in its place from a sender that sends none, is the remote
    // side's once the sender has gone (its shell's prompt): it goes back to the line.
    bool finishAgain() {
        const Micros until = link_.now() + std::min(options_.timeout, kOverWait);
        std::vector<uint8_t> meanwhile;
        // One byte of room past a read, for the second 'O'.
        uint8_t bytes[kRawRead + 1];
        for (;;) {
            size_t count = link_.takeRaw(bytes, kRawRead, until);
            if (count == 0) {
                link_.giveBackUnread(true, meanwhile.data(), meanwhile.size());
                return false;
            }
            if (const auto* o = static_cast<const uint8_t*>(std::memchr(bytes, 'O', count))) {
                const size_t after = overEnd(bytes, count, static_cast<size_t>(o - bytes));
                link_.giveBackUnread(false, bytes + after, count - after);
                return false;
            }
            if (meanwhile.size() < kMostKeptAfterEnd) meanwhile.insert(meanwhile.end(), bytes, bytes + count);
            const uint8_t* at = bytes;
            while (at < bytes + count) {
                const Event event = link_.reader.take(at, bytes + count);
                if (event == Event::header && link_.reader.header().type == FrameType::finish) return true;
            }
        }
    }

    // Where the "OO" whose first 'O' is at `first` ends: its second 'O' may come a
    // moment later, and is waited for briefly (`bytes` has room for one more).
    size_t overEnd(uint8_t* bytes, size_t& count, size_t first) {
        if (first + 1 < count) return bytes[first + 1] == 'O' ? first + 2 : first + 1;
        if (link_.takeRaw(bytes + count, 1, link_.now() + kSecondOWait) == 1) {
            ++count;
            if (bytes[first + 1] == 'O') return first + 2;
        }
        return first + 1;
    }

    void progress(bool always) {
        const Micros now = link_.now();
        if (!always && now - lastProgress_ < kProgressEvery) return;
        lastProgress_ = now;
        view_.progress(blocks_, received_, total_);
    }

    FrameLink link_;
    Sink& sink_;
    View& view_;
    const ZmodemReceiveOptions& options_;

    uint8_t flags_ = 0;
    std::string attn_;
    Frame frame_ = Frame::none;
    uint8_t fileFlags_ = 0;
    bool fileOpen_ = false;
    std::string openName_;
    std::optional<std::string> skippedName_;
    bool completedOne_ = false;
    uint32_t endOfCompleted_ = 0;
    bool discarding_ = false;
    uint64_t received_ = 0;
    std::optional<uint64_t> total_;
    uint32_t blocks_ = 0;
    int errors_ = 0;
    int idleInits_ = 0;
    Micros lastProgress_{0};
};

}  // namespace

Outcome zmodemReceive(Port& port, Sink& sink, View& view, const ZmodemReceiveOptions& options) {
    return Receiver(port, sink, view, options).run();
}

}  // namespace vandro::protocol
