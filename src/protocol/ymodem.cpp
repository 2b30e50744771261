#include "protocol/ymodem.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/crc.h"
#include "protocol/ymodem_block0.h"

namespace vandro::protocol {

namespace {

using namespace std::chrono_literals;

constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t BS = 0x08;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t SUB = 0x1A;
constexpr uint8_t CRC_REQUEST = 'C';
constexpr uint8_t STREAM_REQUEST = 'G';

// The tenth failure of one block ends the transfer, on either side.
constexpr int kErrorLimit = 10;
// Ten CANs, then as many backspaces to rub them out at a shell prompt.
constexpr size_t kCancelCans = 10;
// Once this much of a file or less is left, it goes in 128-byte blocks: a 1K block
// would carry more padding than data.
constexpr size_t kTailLimit = kLongBlockSize - kShortBlockSize;
// A streaming sender waits for nothing, so it looks for a cancel from the receiver
// this often, and then only this long.
constexpr Micros kStreamLookInterval = 100ms;
constexpr Micros kStreamLook = 1ms;

// The transfer ends now: thrown where the reason is found, caught by the entry point.
struct Stop {
    Outcome outcome;
};

Outcome outcomeOf(Interruption why) {
    switch (why) {
        case Interruption::userCancel: return Outcome::cancelledByUser;
        case Interruption::carrierLost: return Outcome::carrierLost;
        case Interruption::endingSignal: return Outcome::endingSignal;
        case Interruption::none: break;
    }
    return Outcome::completed;
}

// What a receiver that has gone is followed by (its shell), kept for the line.
constexpr size_t kMostKeptAfterEnd = 16384;

std::string counted(std::string_view text, int count) { return std::string(text) + std::to_string(count) + " ++"; }

// The port as both sides use it: bytes read ahead in one buffer and taken one by one
// or in runs, every wait ended by its deadline or by an interruption.
class Line {
public:
    Line(Port& port, View& view) : port_(port), view_(view) {}

    Micros now() { return port_.now(); }

    std::optional<uint8_t> byte(Micros deadline) {
        if (head_ == tail_ && !fill(deadline)) return std::nullopt;
        if (ends(due_, buffer_[head_])) due_ = Due::nothing;
        return buffer_[head_++];
    }

    // The byte byte() returned last is read again next time.
    void unread() { --head_; }

    // Up to `count` bytes, each within `gap` of the one before: fewer on a time-out.
    size_t bytes(uint8_t* into, size_t count, Micros gap) {
        size_t got = 0;
        while (got < count) {
            if (head_ == tail_ && !fill(now() + gap)) break;
            const size_t run = std::min(count - got, tail_ - head_);
            std::memcpy(into + got, buffer_.data() + head_, run);
            head_ += run;
            got += run;
        }
        return got;
    }

    // One write for a whole block, and out at once: the other side is waiting for it.
    void send(const uint8_t* bytes, size_t count) {
        port_.send(bytes, count);
        port_.flush();
    }
    void sendByte(uint8_t byte) { send(&byte, 1); }

    // What ends the receiver's answer to what a sender sent last: ACK or NAK for a data
    // block and EOT; for block 0 the request for the data ('C', 'G', or NAK for
    // checksums) that follows the ACK.
    enum class Due { nothing, answer, request };
    // Block 0 went out and the receiver has not asked for its data yet.
    bool awaitingRequest() const { return due_ == Due::request; }

    void sendForAnswer(const uint8_t* bytes, size_t count, Due due = Due::answer) {
        send(bytes, count);
        due_ = due;
    }
    // For a sender: a CTL-X waits up to `hold` for the answer that is due before the
    // cancel goes (none while streaming: nothing is answered).
    void holdCancelForAnswer(Micros hold) { cancelHold_ = hold; }

    // Bytes read ahead and not looked at are stale answers once a block is answered,
    // but a cancel among them still counts.
    void dropStaleAnswers() {
        const uint8_t* begin = buffer_.data() + head_;
        const uint8_t* end = buffer_.data() + tail_;
        if (std::adjacent_find(begin, end, [](uint8_t x, uint8_t y) { return x == CAN && y == CAN; }) != end)
            stopCancelledByRemote();
        dropReadAhead();
    }

    void dropReadAhead() { head_ = tail_ = 0; }

    // The session is over: `taken` (bytes read that were no answer) and what was read
    // ahead are the remote side's once its program has gone (a shell's prompt right
    // after the last answer, or in its place), not ours.
    void giveBackReadAhead(const std::vector<uint8_t>& taken = {}) {
        if (!taken.empty()) port_.giveBack(taken.data(), taken.size());
        if (head_ < tail_) port_.giveBack(buffer_.data() + head_, tail_ - head_);
        dropReadAhead();
    }

    // Drops what comes until the line has been silent for `quiet`; a remote side
    // that never falls silent is given up on after `limit`.
    void waitForQuiet(Micros quiet, Micros limit) {
        dropReadAhead();
        const Micros giveUp = now() + limit;
        while (now() < giveUp && fill(std::min(now() + quiet, giveUp))) dropReadAhead();
        dropReadAhead();
    }

    // Right after a CAN: a second one within `wait` is the remote side's cancel. Any
    // other byte is left to be read.
    void stopOnSecondCan(Micros wait) {
        const auto next = byte(now() + wait);
        if (next == CAN) stopCancelledByRemote();
        if (next) unread();
    }

    [[noreturn]] void stopCancelledByRemote() {
        view_.notice("++ Cancelled by remote ++");
        throw Stop{Outcome::cancelledByRemote};
    }

    void stopOnInterruption() {
        const Interruption why = port_.interruption();
        if (why == Interruption::none) return;
        if (why == Interruption::userCancel) awaitDueAnswer();
        // With the carrier gone there is no one left to tell.
        if (why != Interruption::carrierLost) sendCancel();
        throw Stop{outcomeOf(why)};
    }

    [[noreturn]] void cancel(Outcome outcome) {
        sendCancel();
        throw Stop{outcome};
    }

private:
    bool fill(Micros deadline) {
        head_ = 0;
        tail_ = port_.receive(buffer_.data(), buffer_.size(), deadline);
        if (tail_ == 0) stopOnInterruption();
        return tail_ > 0;
    }

    static bool ends(Due due, uint8_t b) {
        if (due == Due::answer) return b == ACK || b == NAK;
        return due == Due::request && (b == CRC_REQUEST || b == STREAM_REQUEST || b == NAK);
    }

    // A cancel right behind a block would go with what receivers drop once they have
    // answered it, before they wait for the next block (rb does so), and the receiver
    // would wait out its retries. After the answer it finds the receiver waiting.
    void awaitDueAnswer() {
        if (due_ == Due::nothing || cancelHold_ == Micros::zero()) return;
        const Micros giveUp = now() + cancelHold_;
        std::array<uint8_t, 64> got{};
        for (;;) {
            const size_t count = port_.receiveAfterStop(got.data(), got.size(), giveUp);
            if (count == 0) return;
            const auto answered = [this](uint8_t b) { return ends(due_, b) || b == CAN; };
            if (std::any_of(got.begin(), got.begin() + count, answered)) return;
        }
    }

    void sendCancel() {
        std::array<uint8_t, 2 * kCancelCans> bytes{};
        std::fill_n(bytes.begin(), kCancelCans, CAN);
        std::fill_n(bytes.begin() + kCancelCans, kCancelCans, BS);
        send(bytes.data(), bytes.size());
    }

    Port& port_;
    View& view_;
    std::array<uint8_t, 2 * kLongBlockSize> buffer_{};
    size_t head_ = 0;
    size_t tail_ = 0;
    Due due_ = Due::nothing;
    Micros cancelHold_{0};
};

// A block as it goes out: header, data, check, in one buffer for one write.
class OutgoingBlock {
public:
    uint8_t* data() { return bytes_.data() + 3; }

    // Completes the block around the data already in place (padded with SUB from
    // `filled`) and returns its length on the line.
    size_t seal(uint8_t number, size_t size, size_t filled, bool crc) {
        std::fill(data() + filled, data() + size, SUB);
        bytes_[0] = size == kLongBlockSize ? STX : SOH;
        bytes_[1] = number;
        bytes_[2] = static_cast<uint8_t>(~number);
        uint8_t* check = data() + size;
        if (!crc) {
            uint8_t sum = 0;
            for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data()[i]);
            check[0] = sum;
            return 3 + size + 1;
        }
        const uint16_t value = crc16(data(), size);
        check[0] = static_cast<uint8_t>(value >> 8);
        check[1] = static_cast<uint8_t>(value);
        return 3 + size + 2;
    }

    const uint8_t* bytes() const { return bytes_.data(); }

private:
    std::array<uint8_t, 3 + kLongBlockSize + 2> bytes_{};
};

enum class SendMode { checksum, crc, streaming };

class Sender {
public:
    Sender(Port& port, Source& source, View& view, const YmodemTimings& timings)
        : line_(port, view), source_(source), view_(view), timings_(timings) {}

    Outcome batch() {
        return guarded([this] {
            awaitFirstRequest(true);
            while (auto file = source_.next()) {
                fileOpen_ = true;
                if (sendHeader(*file)) {
                    sendData(*file);
                    sendEndOfFile();
                }
                fileOpen_ = false;
                if (!awaitRequest(timings_.senderStart, false)) {
                    view_.notice("++ No start signal ++");
                    line_.cancel(Outcome::tooManyErrors);
                }
            }
            sendEndOfBatch();
        });
    }

    Outcome single() {
        return guarded([this] {
            auto file = source_.next();
            if (!file) return;
            fileOpen_ = true;
            awaitFirstRequest(false);
            sendData(*file);
            sendEndOfFile();
            fileOpen_ = false;
        });
    }

private:
    enum class Answer { ack, nak, none };

    template <typename Work>
    Outcome guarded(Work work) {
        try {
            work();
            line_.giveBackReadAhead();
            return Outcome::completed;
        } catch (const Stop& stop) {
            // A receiver that cancels rather than answer a file's block 0 refuses the file.
            const bool refused = stop.outcome == Outcome::cancelledByRemote && line_.awaitingRequest();
            if (fileOpen_) source_.finished(refused ? FileEnd::declined : FileEnd::unsent);
            return stop.outcome;
        }
    }

    // The receiver's first request picks the mode: 'C' CRC, 'G' streaming (batch
    // only), NAK the checksum.
    void awaitFirstRequest(bool streamingAllowed) {
        const Micros deadline = line_.now() + timings_.senderStart;
        for (;;) {
            const auto got = line_.byte(deadline);
            if (!got) {
                view_.notice("++ No start signal ++");
                line_.cancel(Outcome::tooManyErrors);
            }
            if (*got == CAN) line_.stopOnSecondCan(2 * timings_.withinBlock);
            if (*got == CRC_REQUEST || (*got == STREAM_REQUEST && streamingAllowed) || *got == NAK) {
                mode_ = *got == CRC_REQUEST ? SendMode::crc : *got == NAK ? SendMode::checksum : SendMode::streaming;
                // The answer to a block comes as soon as the block is in, normally well
                // within this; a receiver that has not answered by then is not listening.
                line_.holdCancelForAnswer(mode_ == SendMode::streaming ? Micros::zero() : 2 * timings_.withinBlock);
                return;
            }
        }
    }

    uint8_t requestByte() const {
        return mode_ == SendMode::crc ? CRC_REQUEST : mode_ == SendMode::streaming ? STREAM_REQUEST : NAK;
    }

    // The receiver's request for the next block 0 or for the data after one; false
    // when none came within `wait`, or at once on a NAK where `nakAsksAgain` (a
    // streaming receiver's answer to a damaged block 0).
    bool awaitRequest(Micros wait, bool nakAsksAgain) {
        const Micros deadline = line_.now() + wait;
        for (;;) {
            const auto got = line_.byte(deadline);
            if (!got) return false;
            if (*got == CAN) line_.stopOnSecondCan(2 * timings_.withinBlock);
            if (*got == requestByte()) return true;
            if (*got == NAK && nakAsksAgain) return false;
        }
    }

    // ACK, NAK, or none within `wait`; other bytes are passed over, and kept in
    // `others` where one is given.
    Answer awaitAnswer(Micros wait, std::vector<uint8_t>* others = nullptr) {
        const Micros deadline = line_.now() + wait;
        for (;;) {
            const auto got = line_.byte(deadline);
            if (!got) return Answer::none;
            if (*got == ACK) return Answer::ack;
            if (*got == NAK) return Answer::nak;
            if (*got == CAN) line_.stopOnSecondCan(2 * timings_.withinBlock);
            if (others != nullptr && others->size() < kMostKeptAfterEnd) others->push_back(*got);
        }
    }

    void countFailure(Answer answer) {
        ++errors_;
        view_.notice(counted(answer == Answer::nak ? "++ NAK received not ACK - " : "++ TIMEOUT - no ACK - ", errors_));
        if (errors_ < kErrorLimit) return;
        view_.notice("++ Too many errors ++");
        line_.cancel(Outcome::tooManyErrors);
    }

    bool checksummed() const { return mode_ == SendMode::checksum; }

    size_t sealBlock(uint8_t number, size_t size, size_t filled) {
        return block_.seal(number, size, filled, !checksummed());
    }

    // Block 0, until the receiver has taken it and asked for the data. False for a
    // file whose header cannot be written: it is left out of the batch.
    bool sendHeader(const FileInfo& file) {
        std::array<uint8_t, kLongBlockSize> header{};
        const size_t size = writeBlock0(Block0Fields{file, kRegularFileMode, std::nullopt, std::nullopt}, header);
        if (size == 0 || (checksummed() && size > kShortBlockSize)) {
            view_.notice("++ Name too long to send: " + file.name + " ++");
            source_.finished(FileEnd::unsent);
            return false;
        }
        std::copy_n(header.begin(), size, block_.data());
        const size_t length = sealBlock(0, size, size);
        for (errors_ = 0;;) {
            line_.sendForAnswer(block_.bytes(), length, Line::Due::request);
            // A streaming receiver answers block 0 with its next 'G' alone.
            const Answer answer = mode_ == SendMode::streaming ? Answer::ack : awaitAnswer(timings_.answer);
            if (answer == Answer::ack && awaitRequest(timings_.answer, true)) return true;
            countFailure(answer == Answer::ack ? Answer::none : answer);
        }
    }

    void sendData(const FileInfo& file) {
        std::array<uint8_t, kLongBlockSize> chunk{};
        uint64_t offset = 0;
        blocks_ = 0;
        number_ = 1;
        nextLook_ = line_.now() + kStreamLookInterval;
        for (;;) {
            // A file that grew since its size was given is sent as long as it was said to be.
            const size_t want = file.size ? static_cast<size_t>(std::min<uint64_t>(kLongBlockSize, *file.size - offset))
                                          : kLongBlockSize;
            const size_t got = want == 0 ? 0 : source_.read(offset, chunk.data(), want);
            if (got > 0) sendChunk(chunk.data(), got, offset, file.size);
            offset += got;
            if (got == 0 || got < want) return;
        }
    }

    // Up to 1K of the file: one 1K block, or 128-byte blocks for a short tail and for
    // a checksum receiver.
    void sendChunk(const uint8_t* chunk, size_t count, uint64_t offset, std::optional<uint64_t> total) {
        const bool longBlock = !checksummed() && count > kTailLimit;
        const size_t blockSize = longBlock ? kLongBlockSize : kShortBlockSize;
        for (size_t done = 0; done < count; done += blockSize) {
            const size_t filled = std::min(blockSize, count - done);
            std::copy_n(chunk + done, filled, block_.data());
            sendDataBlock(sealBlock(number_, blockSize, filled));
            ++number_;
            view_.progress(++blocks_, offset + done + filled, total);
        }
    }

    void sendDataBlock(size_t length) {
        line_.stopOnInterruption();
        if (mode_ == SendMode::streaming) {
            line_.send(block_.bytes(), length);
            lookForCancel();
            return;
        }
        for (errors_ = 0;;) {
            line_.dropStaleAnswers();
            line_.sendForAnswer(block_.bytes(), length);
            const Answer answer = awaitAnswer(timings_.answer);
            if (answer == Answer::ack) return;
            countFailure(answer);
        }
    }

    // A streaming receiver that meets an error can only cancel.
    void lookForCancel() {
        if (line_.now() < nextLook_) return;
        nextLook_ = line_.now() + kStreamLookInterval;
        for (auto got = line_.byte(line_.now() + kStreamLook); got; got = line_.byte(line_.now() + kStreamLook))
            if (*got == CAN) line_.stopOnSecondCan(2 * timings_.withinBlock);
    }

    // EOT until it is acknowledged. The receiver may NAK the first to hear it again:
    // that is no error.
    void sendEndOfFile() {
        bool askedAgain = false;
        for (errors_ = 0;;) {
            line_.dropStaleAnswers();
            line_.sendForAnswer(&EOT, 1);
            const Answer answer = awaitAnswer(timings_.answer);
            if (answer == Answer::ack) break;
            if (answer == Answer::nak && !askedAgain) {
                askedAgain = true;
                continue;
            }
            countFailure(answer);
        }
        source_.finished(FileEnd::taken);
    }

    // The empty block 0. Every file has been acknowledged by now, and the common
    // receivers leave right after their ACK of this block (some send none at all),
    // so only a NAK has it sent again. What comes instead of the answer is the remote
    // side's shell, once the receiver has gone: it goes back to the line.
    void sendEndOfBatch() {
        std::array<uint8_t, kLongBlockSize> header{};
        writeEndOfBatch(header);
        std::copy_n(header.begin(), kShortBlockSize, block_.data());
        const size_t length = sealBlock(0, kShortBlockSize, kShortBlockSize);
        const Micros wait = mode_ == SendMode::streaming ? timings_.quiet : timings_.batchEnd;
        for (errors_ = 0;;) {
            line_.send(block_.bytes(), length);
            std::vector<uint8_t> others;
            const Answer answer = awaitAnswer(wait, &others);
            if (answer != Answer::nak) return line_.giveBackReadAhead(others);
            countFailure(answer);
        }
    }

    Line line_;
    Source& source_;
    View& view_;
    const YmodemTimings& timings_;
    OutgoingBlock block_;
    SendMode mode_ = SendMode::crc;
    int errors_ = 0;
    uint8_t number_ = 1;
    uint32_t blocks_ = 0;
    Micros nextLook_{};
    bool fileOpen_ = false;
};

// What the receiver read where it waited for a block.
struct Arrival {
    enum Kind { block, endOfFile, timeout, damaged } kind;
    std::string problem = {};  // for damaged: the notice, up to its count
    bool framed = false;       // for damaged: it began as a block
    uint8_t number = 0;
    size_t size = 0;
};

class Receiver {
public:
    Receiver(Port& port, Sink& sink, View& view, const YmodemReceiveOptions& options)
        : line_(port, view),
          sink_(sink),
          view_(view),
          timings_(options.timings),
          streaming_(options.streaming),
          request_(options.streaming ? STREAM_REQUEST : CRC_REQUEST) {}

    Outcome run() {
        try {
            for (bool first = true;; first = false) {
                const auto file = awaitHeader(first);
                if (!file) return Outcome::completed;
                if (file->name.empty()) {
                    line_.sendByte(ACK);
                    line_.giveBackReadAhead();
                    return Outcome::completed;
                }
                startFile(*file);
                receiveData(*file);
            }
        } catch (const Stop& stop) {
            if (fileOpen_) sink_.abandon(false);
            return stop.outcome;
        }
    }

private:
    const uint8_t* blockData() const { return frame_.data() + 2; }

    // Block 0, asked for with 'C' (or 'G'), again after each silence, and with NAK
    // after a damaged block. Damage is no reason to give up here even when streaming:
    // a sender that first tried another protocol makes some noise before it gives in.
    // Noise that did not begin as a block is answered with the request, never with
    // NAK, which would ask such a sender for checksums.
    //
    // A streaming sender of the common kind leaves after the ACK of its last EOT
    // without closing the batch: once a file has arrived whole, silence where the
    // next block 0 should be is that end (nothing for the caller).
    std::optional<FileInfo> awaitHeader(bool first) {
        uint8_t ask = request_;
        for (int failures = 0;; ++failures) {
            if (failures >= timings_.startRequests) {
                view_.notice("++ Too many errors ++");
                line_.cancel(Outcome::tooManyErrors);
            }
            line_.sendByte(ask);
            const Arrival got = readBlock(line_.now() + timings_.startInterval);
            ask = request_;
            switch (got.kind) {
                case Arrival::block: return headerOf(got);
                // The sender missed our ACK of its last EOT.
                case Arrival::endOfFile: line_.sendByte(ACK); continue;
                case Arrival::timeout:
                    if (streaming_ && !first) return std::nullopt;
                    view_.notice(counted("++ Timeout ", failures + 1));
                    continue;
                case Arrival::damaged: break;
            }
            view_.notice(counted(got.problem, failures + 1));
            line_.waitForQuiet(timings_.quiet, timings_.header);
            if (got.framed) ask = NAK;
        }
    }

    FileInfo headerOf(const Arrival& got) {
        if (got.number != 0) {
            view_.notice("++ Block out of sequence ++");
            line_.cancel(Outcome::tooManyErrors);
        }
        auto file = readBlock0(blockData(), got.size);
        if (!file) {
            view_.notice("++ Bad file header ++");
            line_.cancel(Outcome::tooManyErrors);
        }
        return *file;
    }

    // A file the sink declines is still taken from the line, into nothing: the
    // protocol has no way to skip one, and a cancel would lose the files after it.
    void startFile(const FileInfo& file) {
        fileOpen_ = sink_.open(file, false).accept;
        acknowledgeHeader();
    }

    void acknowledgeHeader() {
        if (streaming_) {
            line_.sendByte(request_);
            return;
        }
        const std::array<uint8_t, 2> reply{ACK, request_};
        line_.send(reply.data(), reply.size());
    }

    void receiveData(const FileInfo& file) {
        written_ = 0;
        held_ = 0;
        blocks_ = 0;
        errors_ = 0;
        uint8_t expected = 1;
        bool endHeard = false;
        for (;;) {
            const Arrival got = readBlock(line_.now() + timings_.header);
            switch (got.kind) {
                case Arrival::timeout: fail("++ Timeout ", false); continue;
                case Arrival::damaged: fail(got.problem, true); continue;
                case Arrival::endOfFile:
                    // One EOT may be noise: a real end is said twice.
                    if (!streaming_ && !endHeard) {
                        endHeard = true;
                        line_.sendByte(NAK);
                        continue;
                    }
                    finishFile(file);
                    line_.sendByte(ACK);
                    return;
                case Arrival::block: break;
            }
            endHeard = false;
            if (got.number == expected) {
                store(file, got.size);
                if (!streaming_) line_.sendByte(ACK);
                ++expected;
                errors_ = 0;
            } else if (got.number == static_cast<uint8_t>(expected - 1) && !streaming_) {
                // The sender missed our answer and sent the block again; one that
                // never stops doing so is given up on like any failing block.
                if (++errors_ >= kErrorLimit) {
                    view_.notice("++ Too many errors ++");
                    line_.cancel(Outcome::tooManyErrors);
                }
                if (expected == 1)
                    acknowledgeHeader();
                else
                    line_.sendByte(ACK);
            } else {
                view_.notice("++ Block out of sequence ++");
                line_.cancel(Outcome::tooManyErrors);
            }
        }
    }

    // A block that did not arrive whole: asked for again once the line is quiet, and
    // the end of a streaming transfer, which has no way to resend.
    void fail(std::string_view problem, bool waitForQuiet) {
        ++errors_;
        view_.notice(counted(problem, errors_));
        if (streaming_) {
            view_.notice("++ Streaming error ++");
            line_.cancel(Outcome::tooManyErrors);
        }
        if (errors_ >= kErrorLimit) {
            view_.notice("++ Too many errors ++");
            line_.cancel(Outcome::tooManyErrors);
        }
        if (waitForQuiet) line_.waitForQuiet(timings_.quiet, timings_.header);
        line_.sendByte(NAK);
    }

    Arrival readBlock(Micros deadline) {
        line_.stopOnInterruption();
        for (;;) {
            const auto first = line_.byte(deadline);
            if (!first) return {Arrival::timeout};
            switch (*first) {
                case SOH: return readFrame(kShortBlockSize);
                case STX: return readFrame(kLongBlockSize);
                case EOT: return {Arrival::endOfFile};
                case CAN: line_.stopOnSecondCan(2 * timings_.withinBlock); continue;
                default: break;
            }
            std::array<char, 8> hex{};
            std::snprintf(hex.data(), hex.size(), "%02X", *first);
            return {Arrival::damaged, std::string("++ ") + hex.data() + "H received not SOH - "};
        }
    }

    // The rest of a block after its first byte: number, complement, data, CRC.
    Arrival readFrame(size_t size) {
        const size_t length = 2 + size + 2;
        const size_t got = line_.bytes(frame_.data(), length, timings_.withinBlock);
        if (got < length) {
            // A streaming sender cancels whenever it must, in the middle of a block.
            const uint8_t* begin = frame_.data();
            const uint8_t* end = begin + got;
            if (std::adjacent_find(begin, end, [](uint8_t x, uint8_t y) { return x == CAN && y == CAN; }) != end)
                line_.stopCancelledByRemote();
            return {Arrival::damaged, "++ Timeout ", true};
        }
        if (frame_[1] != static_cast<uint8_t>(~frame_[0]))
            return {Arrival::damaged, "++ Bad record # in header ", true};
        if (crc16(blockData(), size + 2) != 0) return {Arrival::damaged, "++ CRC error ", true};
        return {Arrival::block, {}, false, frame_[0], size};
    }

    // With a size from block 0 the file gets exactly that many bytes; without one the
    // last block is held back so that its padding can be dropped at the end.
    void store(const FileInfo& file, size_t size) {
        ++blocks_;
        if (file.size) {
            const auto count = static_cast<size_t>(std::min<uint64_t>(size, *file.size - written_));
            write(blockData(), count);
        } else {
            write(held_block_.data(), held_);
            std::copy_n(blockData(), size, held_block_.begin());
            held_ = size;
        }
        view_.progress(blocks_, written_ + held_, file.size);
    }

    void write(const uint8_t* data, size_t count) {
        if (count == 0) return;
        if (fileOpen_ && !sink_.write(data, count)) line_.cancel(Outcome::diskFull);
        written_ += count;
    }

    // A file without a size keeps what a 128-byte sender would have sent: the last
    // block loses the records that are padding alone, but never its first.
    void writeHeldStripped() {
        size_t keep = held_;
        while (keep > kShortBlockSize &&
               std::all_of(held_block_.begin() + static_cast<std::ptrdiff_t>(keep - kShortBlockSize),
                           held_block_.begin() + static_cast<std::ptrdiff_t>(keep), [](uint8_t b) { return b == SUB; }))
            keep -= kShortBlockSize;
        write(held_block_.data(), keep);
        held_ = 0;
    }

    void finishFile(const FileInfo& file) {
        writeHeldStripped();
        if (file.size && written_ < *file.size) {
            view_.notice("++ File shorter than its header said ++");
            line_.cancel(Outcome::tooManyErrors);
        }
        if (fileOpen_) sink_.complete();
        fileOpen_ = false;
    }

    Line line_;
    Sink& sink_;
    View& view_;
    const YmodemTimings& timings_;
    const bool streaming_;
    const uint8_t request_;
    std::array<uint8_t, 2 + kLongBlockSize + 2> frame_{};
    std::array<uint8_t, kLongBlockSize> held_block_{};
    size_t held_ = 0;
    uint64_t written_ = 0;
    uint32_t blocks_ = 0;
    int errors_ = 0;
    bool fileOpen_ = false;
};

}  // namespace

Outcome ymodemSend(Port& port, Source& source, View& view, const YmodemSendOptions& options) {
    return Sender(port, source, view, options.timings).batch();
}

Outcome ymodemReceive(Port& port, Sink& sink, View& view, const YmodemReceiveOptions& options) {
    return Receiver(port, sink, view, options).run();
}

Outcome xmodem1kSend(Port& port, Source& source, View& view, const YmodemSendOptions& options) {
    return Sender(port, source, view, options.timings).single();
}

}  // namespace vandro::protocol
