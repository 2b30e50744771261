#include "protocol/zmodem_send.h"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "protocol/crc.h"
#include "protocol/zmodem_frames.h"

namespace vandro::protocol {

namespace {

using namespace zmodem;
using namespace std::chrono_literals;
using Event = FrameReader::Event;
using Wait = FrameLink::Wait;

// Each header is sent this often without an answer: about a minute of silence, as a
// sender waits at most.
constexpr int kAnswerTries = 5;
constexpr int kStartTries = 3;
constexpr size_t kFirstSubpacket = 1024;
constexpr size_t kSmallestSubpacket = 64;
constexpr size_t kCleanBeforeGrowing = 5;
// A ZRINIT this soon after a ZFILE answers our ZRQINIT, not a ZFILE that was lost.
constexpr Micros kEchoWindow = 2s;

// What came back while the sender waited for a header.
struct Answer {
    enum Kind { arrived, timedOut, cancelled, interrupted } kind = timedOut;
    Header header;
};

// Where the data of a file goes next.
struct Turn {
    enum Kind { goOn, frameEnded, endOfData, reposition, skipped, taken, stop } kind = goOn;
    uint64_t position = 0;
    Outcome outcome = Outcome::completed;
};

// What a header that came back means to the exchange that waits for it: wait on for
// another, send ours again, or the exchange is over with `result`.
template <typename Result>
struct Decision {
    enum Kind { waitOn, sendAgain, done } kind = waitOn;
    Result result{};
};
template <typename Result>
Decision<Result> done(Result result) {
    return {Decision<Result>::done, result};
}

std::string octal(int64_t value) {
    if (value <= 0) return "0";
    std::string digits;
    for (auto v = static_cast<uint64_t>(value); v > 0; v /= 8)
        digits.insert(digits.begin(), static_cast<char>('0' + v % 8));
    return digits;
}

// The ZFILE subpacket: the name, then its length, time (octal) and a regular file's
// mode, which tells a Unix receiver to keep the name's case.
std::string fileInformation(const FileInfo& info) {
    constexpr size_t kLongestName = 512;
    std::string text = info.name.substr(0, std::min(info.name.find('\0'), kLongestName));
    text.push_back('\0');
    if (info.size) text += std::to_string(*info.size) + ' ' + octal(info.modified.value_or(0)) + " 100644 0";
    text.push_back('\0');
    return text;
}

class Sender {
public:
    Sender(Port& port, Source& source, View& view, const ZmodemSendOptions& options)
        : link_(port), source_(source), view_(view), options_(options), block_(FrameReader::kMaxSubpacket) {}

    Outcome run() {
        if (options_.announce) {
            const uint8_t command[] = {'r', 'z', '\r'};
            link_.port().send(command, sizeof command);
        }
        Outcome outcome = start();
        if (outcome != Outcome::completed) return outcome;
        if (options_.escapeControls && !(flags_ & kEscapeControls)) outcome = announceEscaping();
        while (outcome == Outcome::completed) {
            const std::optional<FileInfo> info = source_.next();
            if (!info) return finish();
            outcome = sendFile(*info);
        }
        return outcome;
    }

private:
    Answer await(Micros deadline) {
        for (;;) {
            const FrameLink::Got got = link_.next(deadline);
            if (got.wait == Wait::timedOut) return {Answer::timedOut, {}};
            if (got.wait == Wait::interrupted) return {Answer::interrupted, {}};
            if (got.event == Event::cancelled) return {Answer::cancelled, {}};
            if (got.event != Event::header) continue;
            const Header& header = link_.reader.header();
            if (header.type == FrameType::challenge) {
                link_.sendHex(Header{FrameType::ack, header.bytes});
                continue;
            }
            return {Answer::arrived, header};
        }
    }

    Micros deadline() { return link_.now() + options_.timeout; }

    Outcome stopped(Answer::Kind kind) {
        if (kind == Answer::cancelled) {
            view_.notice("++ Cancelled by remote ++");
            return Outcome::cancelledByRemote;
        }
        switch (link_.port().interruption()) {
            case Interruption::carrierLost: view_.notice("++ Carrier lost ++"); return Outcome::carrierLost;
            case Interruption::endingSignal: link_.sendCancel(); return Outcome::endingSignal;
            case Interruption::userCancel:
            case Interruption::none: break;
        }
        link_.sendCancel();
        view_.notice("++ Cancelled ++");
        return Outcome::cancelledByUser;
    }

    Outcome tooManyErrors() {
        link_.sendCancel();
        view_.notice("++ Too many errors ++");
        return Outcome::tooManyErrors;
    }

    void timedOut() { view_.notice("++ Time-out ++"); }

    // A header sent (by `send`) and its answer awaited, up to `tries` times: each
    // header that comes back goes to `decide`; a time-out is told and sends again, a
    // stop (a cancel, an interruption) ends the exchange, and so do too many tries.
    // A Turn carries the stop's outcome in it.
    template <typename Result, typename Send, typename Decide>
    Result exchange(int tries, Send send, Decide decide) {
        for (int attempt = 0; attempt < tries; ++attempt) {
            send();
            const Micros until = deadline();
            for (;;) {
                const Answer answer = await(until);
                if (answer.kind == Answer::timedOut) {
                    timedOut();
                    break;
                }
                if (answer.kind != Answer::arrived) return asResult<Result>(stopped(answer.kind));
                const Decision<Result> decision = decide(answer.header);
                if (decision.kind == Decision<Result>::done) return decision.result;
                if (decision.kind == Decision<Result>::sendAgain) break;
            }
        }
        return asResult<Result>(tooManyErrors());
    }

    template <typename Result>
    Result asResult(Outcome outcome) {
        if constexpr (std::is_same_v<Result, Turn>)
            return stop(outcome);
        else
            return outcome;
    }

    Outcome start() {
        return exchange<Outcome>(
            kStartTries, [&] { link_.sendHex(Header::at(FrameType::requestInit, 0)); },
            [&](const Header& header) -> Decision<Outcome> {
                if (header.type == FrameType::receiverInit) {
                    takeCapabilities(header);
                    return done(Outcome::completed);
                }
                if (header.type != FrameType::nak) return {};
                timedOut();  // a receiver that is not ready yet counts as one that did not answer
                return {Decision<Outcome>::sendAgain};
            });
    }

    void takeCapabilities(const Header& init) {
        flags_ = init.zf0();
        buffer_ = init.bytes[0] | init.bytes[1] << 8;
        crc32_ = flags_ & kCanCrc32;
        const bool overlaps = (flags_ & kCanFullDuplex) && (flags_ & kCanOverlapIo);
        ackEach_ = !overlaps;
        window_ = (flags_ & kCanFullDuplex) ? options_.window : 0;
        largest_ = std::clamp<size_t>(options_.largestSubpacket, kFirstSubpacket, FrameReader::kMaxSubpacket);
        if (buffer_ > 0) largest_ = std::min<size_t>(largest_, buffer_);
        if (window_ > 0) largest_ = std::clamp<size_t>(window_ / 4, 64, largest_);
        if (options_.escapeControls || (flags_ & kEscapeControls)) link_.writer.setEscapeControls(true);
    }

    // The receiver did not ask for escaping, so it is told (ZSINIT, an empty Attn).
    Outcome announceEscaping() {
        const auto send = [&] {
            link_.writer.hexHeader(Header::withFlags(FrameType::senderInit, kSenderEscapesControls), link_.out);
            const uint8_t emptyAttn = 0;
            link_.writer.subpacket(&emptyAttn, 1, SubpacketEnd::endAndAck, false, link_.out);
            link_.sendGathered();
        };
        return exchange<Outcome>(kAnswerTries, send, [](const Header& header) -> Decision<Outcome> {
            if (header.type == FrameType::ack) return done(Outcome::completed);
            if (header.type == FrameType::nak) return {Decision<Outcome>::sendAgain};
            return {};
        });
    }

    Outcome sendFile(const FileInfo& info) {
        if (info.size && *info.size > UINT32_MAX) {
            view_.notice("++ File too large ++");
            source_.finished(FileEnd::unsent);
            return Outcome::completed;
        }
        total_ = info.size;
        const std::string about = fileInformation(info);
        const uint8_t management = options_.resume ? kResume : 0;
        Micros sentAt{0};
        const auto send = [&] {
            link_.writer.binaryHeader(Header::withFlags(FrameType::file, management), crc32_, link_.out);
            link_.writer.subpacket(reinterpret_cast<const uint8_t*>(about.data()), about.size(),
                                   SubpacketEnd::endAndAck, crc32_, link_.out);
            link_.sendGathered();
            sentAt = link_.now();
        };
        return exchange<Outcome>(kAnswerTries, send, [&](const Header& header) -> Decision<Outcome> {
            if (header.type == FrameType::position) return done(sendData(header.position()));
            if (header.type == FrameType::skip) return done(skipped());
            if (header.type == FrameType::abort || header.type == FrameType::fileError)
                return done(abortedByReceiver());
            if (header.type == FrameType::fileCrc) answerFileCrc(header.position());
            if (header.type == FrameType::nak) return {Decision<Outcome>::sendAgain};
            if (header.type == FrameType::receiverInit && link_.now() - sentAt >= kEchoWindow)
                return {Decision<Outcome>::sendAgain};
            return {};
        });
    }

    Outcome skipped() {
        view_.notice("++ Skipped by receiver ++");
        source_.finished(FileEnd::declined);
        return Outcome::completed;
    }

    Outcome abortedByReceiver() {
        view_.notice("++ Aborted by receiver ++");
        finish();
        return Outcome::cancelledByRemote;
    }

    // The CRC-32 of the file's first `count` bytes (all of it for 0), as the receiver
    // asks before it decides on a file it holds.
    void answerFileCrc(uint32_t count) {
        uint32_t reg = crc32Begin;
        uint64_t at = 0;
        for (;;) {
            size_t most = block_.size();
            if (count > 0) most = std::min<uint64_t>(most, count - at);
            if (most == 0) break;
            const size_t n = source_.read(at, block_.data(), most);
            reg = crc32Run(reg, block_.data(), n);
            at += n;
            if (n < most) break;
        }
        link_.sendHex(Header::at(FrameType::fileCrc, crc32End(reg)));
    }

    Outcome sendData(uint64_t from) {
        blocks_ = 0;
        errors_ = 0;
        reposition(from, false);
        for (;;) {
            Turn turn = streamFrame();
            if (turn.kind == Turn::frameEnded) continue;
            if (turn.kind == Turn::endOfData) turn = sendEndOfFile();
            switch (turn.kind) {
                case Turn::taken:
                    progress(true);
                    source_.finished(FileEnd::taken);
                    return Outcome::completed;
                case Turn::reposition:
                    closeFrame();
                    if (++errors_ > kMaxErrors) return tooManyErrors();
                    view_.notice("++ Resend from " + std::to_string(turn.position) + " ++");
                    reposition(turn.position, true);
                    break;
                case Turn::skipped: closeFrame(); return skipped();
                case Turn::stop: return turn.outcome;
                default: break;
            }
        }
    }

    // After an error the data goes again from where the receiver asks, in subpackets of
    // the first size; when the same place fails again they halve (down to a smallest),
    // since on a noisy line a short one gets through where a long one never does.
    void reposition(uint64_t position, bool afterError) {
        const bool failedAgain = afterError && lastError_ && position <= *lastError_;
        resendSize_ = failedAgain ? std::max(kSmallestSubpacket, resendSize_ / 2) : std::min(kFirstSubpacket, largest_);
        lastError_ = afterError ? std::optional<uint64_t>(position) : std::nullopt;
        offset_ = acked_ = lastQuery_ = position;
        afterError_ = afterError;
        size_ = resendSize_;
        clean_ = 0;
        noise_ = 0;
    }

    void closeFrame() {
        if (!frameOpen_) return;
        link_.writer.subpacket(block_.data(), 0, SubpacketEnd::endOfFrame, crc32_, link_.out);
        link_.sendGathered();
        frameOpen_ = false;
    }

    Turn stop(Outcome outcome) { return {Turn::stop, 0, outcome}; }

    SubpacketEnd endFor(size_t count, uint64_t segmentStart) {
        if (count < size_) return SubpacketEnd::endOfFrame;
        if (afterError_ || ackEach_ || noise_ > 3) return SubpacketEnd::endAndAck;
        if (buffer_ > 0 && offset_ + count - segmentStart + size_ > buffer_) return SubpacketEnd::endAndAck;
        if (window_ > 0 && offset_ + count - lastQuery_ >= window_ / 4) return SubpacketEnd::goOnAndAck;
        return SubpacketEnd::goOn;
    }

    void grow() {
        if (++clean_ < kCleanBeforeGrowing || size_ >= largest_) return;
        size_ = std::min(size_ * 2, largest_);
    }

    // One ZDATA frame: its subpackets until the file ends, a ZCRCW is answered, or the
    // receiver says something that changes the course.
    Turn streamFrame() {
        link_.writer.binaryHeader(Header::at(FrameType::data, static_cast<uint32_t>(offset_)), crc32_, link_.out);
        frameOpen_ = true;
        const uint64_t segmentStart = offset_;
        for (;;) {
            if (link_.port().interruption() != Interruption::none) return stop(stopped(Answer::interrupted));
            const size_t count = source_.read(offset_, block_.data(), size_);
            const SubpacketEnd end = endFor(count, segmentStart);
            link_.writer.subpacket(block_.data(), count, end, crc32_, link_.out);
            offset_ += count;
            ++blocks_;
            grow();
            if (end == SubpacketEnd::endOfFrame || end == SubpacketEnd::endAndAck) {
                frameOpen_ = false;
                link_.sendGathered();
                if (end == SubpacketEnd::endOfFrame) return {Turn::endOfData};
                noise_ = 0;
                return awaitAck();
            }
            if (end == SubpacketEnd::goOnAndAck) lastQuery_ = offset_;
            if (link_.out.size() >= FrameLink::kSendRun || end == SubpacketEnd::goOnAndAck) {
                link_.sendGathered();
                progress(false);
                const Turn turn = lookBack();
                if (turn.kind != Turn::goOn) return turn;
            }
            while (window_ > 0 && offset_ - acked_ >= window_) {
                link_.sendGathered();
                const Turn turn = awaitWindow();
                if (turn.kind != Turn::goOn) return turn;
            }
        }
    }

    // What a header from the receiver means while data flows.
    Turn onHeader(const Header& header) {
        switch (header.type) {
            case FrameType::position: return {Turn::reposition, header.position()};
            case FrameType::ack: acked_ = std::clamp<uint64_t>(header.position(), acked_, offset_); return {};
            case FrameType::skip: return {Turn::skipped};
            case FrameType::abort:
            case FrameType::fileError: return stop(abortedByReceiver());
            default: return {};
        }
    }

    // The receiver's side of the line, looked at without waiting between runs of data.
    Turn lookBack() {
        for (;;) {
            const Event event = link_.look();
            if (event == Event::none) break;
            if (event == Event::cancelled) return stop(stopped(Answer::cancelled));
            if (event == Event::garbage) noise_ += link_.reader.skipped();
            if (event != Event::header) continue;
            const Turn turn = onHeader(link_.reader.header());
            if (turn.kind != Turn::goOn) return turn;
        }
        if (!link_.reader.midHeader()) return {};
        // A header is on its way: the frame is closed so that it can be read whole.
        closeFrame();
        const Answer answer = await(deadline());
        if (answer.kind == Answer::timedOut) return {Turn::reposition, acked_};
        if (answer.kind != Answer::arrived) return stop(stopped(answer.kind));
        const Turn turn = onHeader(answer.header);
        return turn.kind == Turn::goOn ? Turn{Turn::frameEnded} : turn;
    }

    Turn awaitAck() {
        const Micros until = deadline();
        for (;;) {
            const Answer answer = await(until);
            if (answer.kind == Answer::timedOut) {
                timedOut();
                return {Turn::reposition, acked_};
            }
            if (answer.kind != Answer::arrived) return stop(stopped(answer.kind));
            if (answer.header.type == FrameType::ack && answer.header.position() == static_cast<uint32_t>(offset_)) {
                acked_ = offset_;
                if (afterError_) errors_ = 0;
                afterError_ = false;
                return {Turn::frameEnded};
            }
            if (answer.header.type == FrameType::ack) continue;
            const Turn turn = onHeader(answer.header);
            if (turn.kind != Turn::goOn) return turn;
        }
    }

    Turn awaitWindow() {
        const Micros until = deadline();
        while (offset_ - acked_ >= window_) {
            const Answer answer = await(until);
            if (answer.kind == Answer::timedOut) {
                timedOut();
                return {Turn::reposition, acked_};
            }
            if (answer.kind != Answer::arrived) return stop(stopped(answer.kind));
            const Turn turn = onHeader(answer.header);
            if (turn.kind != Turn::goOn) return turn;
        }
        return {};
    }

    Turn sendEndOfFile() {
        const auto send = [&] {
            link_.writer.binaryHeader(Header::at(FrameType::endOfFile, static_cast<uint32_t>(offset_)), crc32_,
                                      link_.out);
            link_.sendGathered();
        };
        return exchange<Turn>(kAnswerTries, send, [&](const Header& header) -> Decision<Turn> {
            if (header.type == FrameType::receiverInit) return done(Turn{Turn::taken});
            if (header.type == FrameType::nak) return {Decision<Turn>::sendAgain};
            const Turn turn = onHeader(header);
            return turn.kind != Turn::goOn ? done(turn) : Decision<Turn>{};
        });
    }

    // Every file was taken or skipped; the end is said, and a receiver that does not
    // answer it loses nothing.
    Outcome finish() {
        for (int attempt = 0; attempt < kFinishTries; ++attempt) {
            link_.sendHex(Header::at(FrameType::finish, 0));
            const Micros until = deadline();
            for (;;) {
                const Answer answer = await(until);
                if (answer.kind == Answer::interrupted) return stopped(answer.kind);
                if (answer.kind != Answer::arrived) break;
                if (answer.header.type == FrameType::finish) {
                    const uint8_t over[] = {'O', 'O'};
                    link_.port().send(over, sizeof over);
                    link_.port().flush();
                    // The receiver has gone: what came after its ZFIN is its shell's.
                    link_.giveBackUnread(true);
                    return Outcome::completed;
                }
            }
        }
        return Outcome::completed;
    }

    void progress(bool always) {
        const Micros now = link_.now();
        if (!always && now - lastProgress_ < kProgressEvery) return;
        lastProgress_ = now;
        view_.progress(blocks_, offset_, total_);
    }

    FrameLink link_;
    Source& source_;
    View& view_;
    const ZmodemSendOptions& options_;
    std::vector<uint8_t> block_;

    uint8_t flags_ = 0;
    uint32_t buffer_ = 0;
    uint32_t window_ = 0;
    bool crc32_ = false;
    bool ackEach_ = false;
    size_t largest_ = kFirstSubpacket;

    std::optional<uint64_t> total_;
    uint64_t offset_ = 0;     // the next byte to send
    uint64_t acked_ = 0;      // what the receiver has confirmed
    uint64_t lastQuery_ = 0;  // where the last ZCRCQ was
    size_t size_ = kFirstSubpacket;
    size_t resendSize_ = kFirstSubpacket;
    std::optional<uint64_t> lastError_;  // where the last resend after an error began
    size_t clean_ = 0;
    size_t noise_ = 0;
    int errors_ = 0;
    bool afterError_ = false;
    bool frameOpen_ = false;
    uint32_t blocks_ = 0;
    Micros lastProgress_{0};
};

}  // namespace

Outcome zmodemSend(Port& port, Source& source, View& view, const ZmodemSendOptions& options) {
    return Sender(port, source, view, options).run();
}

}  // namespace vandro::protocol
