// The XMODEM send side (S and SB) in the simulated world, against a receiver whose
// every answer the input chooses: the right one, a NAK, silence, noise, a cancel, a
// wrong name checksum, each after a pause of its own. The receiver checks what a
// sound sender owes it: every frame intact and in order (the next record, or the
// last one again), EOT only once the whole file is acknowledged, a name confirmed
// only with its right checksum; and the program reports a completed transfer only
// when the receiver acknowledged its end. Once the input is used up the receiver
// falls silent, and the program must then give up within its own limits.
//
// Mode byte: bit 0 batch (SB *.* of up to three files), bit 1 checksum files (NAK
// as the start signal instead of 'C'), bit 2 a repeat of the first start signal or
// name request, bit 4 quiet (Q). Then the file sizes, the first signal's pause (and
// the repeat's), then one byte per answer.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "sim/xmodem_peer.h"

namespace {

using namespace vandro;
using namespace std::chrono_literals;

constexpr size_t kRecord = 128;
// Once the receiver has nothing more to say, the sender's own time-outs and error
// limits end the transfer well within this.
constexpr Micros kGiveUpLimit = std::chrono::minutes(30);

std::string one(uint8_t b) { return std::string(1, static_cast<char>(b)); }

// Bytes that answer nothing: never ACK, NAK, a start request or CAN.
char noiseByte(uint8_t b) {
    switch (b) {
        case sim::kAck:
        case sim::kNak:
        case sim::kCan:
        case 'C': return '.';
        default: return static_cast<char>(b);
    }
}

std::string fileBody(size_t size, uint8_t salt) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + salt) ^ (i >> 7));
    return s;
}

// VANDRO_FUZZ_SHOW=1: the screen, the line's output and the time at the end.
void show(sim::World& w) {
    if (!std::getenv("VANDRO_FUZZ_SHOW")) return;
    std::fprintf(stderr, "--- screen ---\n%s\n--- sent on the line (%zu bytes), at %lld s ---\n", w.screen().c_str(),
                 w.remote.received().size(), static_cast<long long>(w.elapsed().count() / 1000000));
}

// A finding: the run as it stood, then the abort the fuzzer reports.
[[noreturn]] void fail(sim::World& w) {
    show(w);
    std::abort();
}

class Receiver {
public:
    Receiver(sim::World& w, fuzz::Input& in, const std::map<std::string, std::string>& files, bool batch, bool crc)
        : w_(w), in_(in), batch_(batch), crc_(crc) {
        for (const auto& [name, data] : files) expected_[sim::fcbName(name)] = sim::padToRecords(data);
        w_.remote.onReceive([this](sim::Remote&, uint8_t b) { take(b); });
    }

    // The first start signal (the single file's, or the batch's first name request)
    // and, when asked for, a repeat some seconds later, as a receiver repeats it
    // until the sender answers. A first one that comes as the sender starts is
    // cleared from its input, and the repeat then starts the transfer; a repeat that
    // comes after the sender has answered crosses that answer, as it would on any
    // line, and from then on the order the sender sees proves nothing.
    void start(bool batch, bool repeat) {
        state_ = batch ? State::requested : State::file;
        if (!batch) current_ = expected_.begin()->first;
        const std::string signal = batch ? one(sim::kNak) : startSignal();
        const Micros first = fuzz::pause(static_cast<uint8_t>(in_.byte() & 0x0F));
        w_.remote.sendAt(first, signal);
        if (!repeat) return;
        const Micros again = first + 3s + fuzz::pause(static_cast<uint8_t>(in_.byte() & 0x0F));
        w_.remote.sendAt(again, signal);
        // The sender passes over a 'C' while it waits for a record's answer.
        if (signal != "C") repeatsDue_.push_back(again);
    }

    bool eotAcknowledged() const { return eotAcknowledged_; }
    bool batchEnded() const { return batchEnded_; }
    bool fellSilent() const { return fellSilent_; }
    bool orderProven() const { return orderProven_; }

private:
    enum class State { idle, requested, naming, checksumSent, file, cancelled, ended };
    enum class Kind { right, nak, silence, noise, cancel, rightThenNoise };
    struct Answer {
        Kind kind;
        Micros delay;
    };

    std::string startSignal() const { return crc_ ? "C" : one(sim::kNak); }

    // Pause codes: the sender waits some twelve seconds for a record's answer, and one
    // second for a name byte's ACK and for the name's checksum.
    static constexpr int kRecordAnswerPause = 12;
    static constexpr int kNameAnswerPause = 10;

    Answer next(int longestPause = kRecordAnswerPause) {
        if (in_.empty()) {
            if (!fellSilent_) {
                fellSilent_ = true;
                w_.timeLimit = w_.now() + kGiveUpLimit;
            }
            return {Kind::silence, Micros(0)};
        }
        const uint8_t op = in_.byte();
        // Every answer comes before the sender's wait for it ends: one that comes
        // later crosses the record sent again, and no sender can tell the two apart.
        const Micros delay = fuzz::pause(static_cast<uint8_t>(std::min(op >> 3, longestPause)));
        switch (op & 7) {
            case 3: return {Kind::nak, delay};
            case 4: return {Kind::silence, delay};
            case 5: return {Kind::noise, delay};
            case 6: return {Kind::cancel, delay};
            case 7: return {Kind::rightThenNoise, delay};
            default: return {Kind::right, delay};
        }
    }

    std::string noise() {
        std::string bytes = in_.bytes(1 + in_.byte() % 4);
        for (char& c : bytes) c = noiseByte(static_cast<uint8_t>(c));
        return bytes.empty() ? "." : bytes;
    }

    // Sends the answer `right` as the input chooses; false when the input chose
    // something else (the caller then acts as if it had not been answered).
    bool answer(const std::string& right, const std::string& wrong = one(sim::kNak),
                int longestPause = kRecordAnswerPause) {
        const Answer a = next(longestPause);
        lastDelay_ = a.delay;
        switch (a.kind) {
            case Kind::right: w_.remote.send(right, a.delay); return true;
            case Kind::rightThenNoise: w_.remote.send(right + noise(), a.delay); return true;
            case Kind::nak: w_.remote.send(wrong, a.delay); return false;
            case Kind::silence: return false;
            case Kind::noise: w_.remote.send(noise(), a.delay); return false;
            case Kind::cancel:
                if (in_.byte() & 1) {
                    w_.remote.send(one(sim::kCan), a.delay);
                    return false;
                }
                w_.remote.send(std::string(2, static_cast<char>(sim::kCan)), a.delay);
                state_ = State::cancelled;
                return false;
        }
        return false;
    }

    // The sender has answered the first start signal: a repeat still to come is a
    // NAK that reaches it later, in the middle of a file.
    void answered() {
        for (Micros due : repeatsDue_)
            if (due > w_.now()) orderProven_ = false;
        repeatsDue_.clear();
    }

    void request(Micros after) {
        state_ = State::requested;
        w_.remote.send(one(sim::kNak), after);
    }

    // After the sender's name error a receiver asks again, until it gives up (here:
    // when the input is used up).
    void requestAgain() {
        const Answer a = next();
        if (a.kind == Kind::silence) {
            state_ = State::idle;
            return;
        }
        request(a.delay);
    }

    void take(uint8_t b) {
        if (b == sim::kCan && state_ != State::file) {
            state_ = State::cancelled;
            return;
        }
        switch (state_) {
            case State::idle:
            case State::cancelled:
            case State::ended: return;
            case State::requested:
                if (b == sim::kAck) {
                    answered();
                    state_ = State::naming;
                    name_.clear();
                }
                return;
            case State::naming: return takeNameByte(b);
            case State::checksumSent:
                if (b == sim::kAck) {
                    // Confirmed: only the right sum may be, or one the sender could
                    // not check.
                    if (!sumRight_ && !nameSumTrusted_ && orderProven_) fail(w_);
                    startFile();
                } else if (b == 'u') {
                    requestAgain();
                } else if (orderProven_) {
                    fail(w_);  // neither a confirmation nor a refusal of our checksum
                }
                return;
            case State::file: return takeFileByte(b);
        }
    }

    void takeNameByte(uint8_t b) {
        if (b == sim::kEot && name_.empty()) {
            // The end of the batch: every file must have come whole before it.
            if (filesDone_ != static_cast<int>(expected_.size()) && orderProven_) fail(w_);
            batchEnded_ = true;
            state_ = State::ended;
            return;
        }
        if (b == 'u') return requestAgain();
        if (b != sim::kSub) {
            name_ += static_cast<char>(b);
            answer(one(sim::kAck), one(sim::kNak), kNameAnswerPause);
            return;
        }
        if (name_.size() != 11 || !expected_.count(name_)) {
            if (orderProven_) fail(w_);  // a name we were never offered
            state_ = State::cancelled;
            return;
        }
        const auto sum = static_cast<uint8_t>(sim::checksum8(name_) + sim::kSub);
        // A sum of SUB, CR or LF cannot be told from what the sender passes over,
        // so it takes any answer to such a name on trust.
        nameSumTrusted_ = sum == sim::kSub || sum == '\r' || sum == '\n';
        sumRight_ = answer(one(sum), one(static_cast<uint8_t>(sum + 1)), kNameAnswerPause);
        if (state_ == State::cancelled) return;
        state_ = State::checksumSent;
        current_ = name_;
    }

    void startFile() {
        state_ = State::file;
        data_.clear();
        frame_.clear();
        number_ = 1;
        eotAcknowledged_ = false;
        w_.remote.send(startSignal(), next().delay);
    }

    void takeFileByte(uint8_t b) {
        if (!frame_.empty()) {
            frame_ += static_cast<char>(b);
            if (frame_.size() == 3 + kRecord + (crc_ ? 2 : 1)) frameComplete();
            return;
        }
        if (b == sim::kSoh) {
            answered();
            frame_ = one(b);
        } else if (b == sim::kEot) {
            eot();
        } else if (b == sim::kCan) {
            state_ = State::cancelled;
        }
    }

    void frameComplete() {
        const std::string frame = std::move(frame_);
        frame_.clear();
        // The simulated line loses nothing: a frame the program sends is whole (unless
        // a crossed answer made it choose the other check).
        const std::string rebuilt = sim::xmodemFrame(static_cast<uint8_t>(frame[1]), frame.substr(3, kRecord), crc_);
        if (frame != rebuilt && orderProven_) fail(w_);
        const auto number = static_cast<uint8_t>(frame[1]);
        const std::string record = frame.substr(3, kRecord);
        const bool again = number == static_cast<uint8_t>(number_ - 1) && data_.size() >= kRecord;
        if (orderProven_) {
            if (again && data_.compare(data_.size() - kRecord, kRecord, record) != 0) fail(w_);
            if (!again && number != static_cast<uint8_t>(number_)) fail(w_);  // a record skipped
            if (!again && data_.size() + kRecord > expected_.at(current_).size()) fail(w_);
            if (!again && expected_.at(current_).compare(data_.size(), kRecord, record) != 0) fail(w_);
        }
        if (answer(one(sim::kAck)) && !again && number == static_cast<uint8_t>(number_)) {
            data_ += record;
            ++number_;
        }
    }

    void eot() {
        if (!answer(one(sim::kAck))) return;
        if (orderProven_ && data_ != expected_.at(current_)) fail(w_);  // ended before the file did
        eotAcknowledged_ = true;
        if (!completed_.insert(current_).second && orderProven_) fail(w_);  // the same file twice
        ++filesDone_;
        if (!batch_) {
            state_ = State::ended;
            return;
        }
        // The next request comes after the ACK it follows, and after the sender has
        // cleared its input on taking that ACK.
        request(lastDelay_ + 100ms + next().delay);
    }

    sim::World& w_;
    fuzz::Input& in_;
    bool batch_;
    bool crc_;
    std::map<std::string, std::string> expected_;
    State state_ = State::idle;
    std::string current_;
    std::string name_;
    std::string frame_;
    std::string data_;
    int number_ = 1;
    std::set<std::string> completed_;
    int filesDone_ = 0;
    bool eotAcknowledged_ = false;
    bool batchEnded_ = false;
    bool nameSumTrusted_ = false;
    bool sumRight_ = false;
    bool orderProven_ = true;
    bool fellSilent_ = false;
    Micros lastDelay_{0};
    std::vector<Micros> repeatsDue_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    sim::World w;
    const uint8_t mode = in.byte();
    const bool batch = mode & 1;
    const bool crc = !(mode & 2);
    std::map<std::string, std::string> files;
    static const char* const kNames[] = {"ONE.BIN", "TWO.TXT", "THREE"};
    const int count = batch ? 1 + in.byte() % 3 : 1;
    for (int i = 0; i < count; ++i) {
        const std::string body = fileBody(in.word() % 3000, static_cast<uint8_t>(i));
        files[kNames[i]] = body;
        w.writeFile('A', kNames[i], body);
    }
    Receiver receiver(w, in, files, batch, crc);
    std::string word = batch ? "SB" : "S";
    if (mode & 0x10) word += 'Q';
    receiver.start(batch, mode & 4);
    // A long input may keep a transfer going for a long time; the limit that
    // matters is the one set when the receiver falls silent.
    w.timeLimit = std::chrono::hours(48);
    try {
        w.run({word, batch ? "*.*" : kNames[0]});
    } catch (const sim::RunLimitExceeded&) {
        if (receiver.fellSilent()) fail(w);  // still at it long after the receiver fell silent
    }
    show(w);
    // A completed transfer is one whose end the receiver acknowledged.
    if (receiver.orderProven() && w.screen().find("[Transfer completed]") != std::string::npos) {
        if (batch ? !receiver.batchEnded() : !receiver.eotAcknowledged()) fail(w);
    }
    return 0;
}
