/*
 * Plays the far end of XMODEM and batch file transfers, reacting to each byte the program writes
 * to the line. Each class is a state machine fed through its onByte, which answers by queuing
 * bytes on the Remote. The batch classes handle the exchange of names and pass the bytes of each
 * file's content to a single-file sender or receiver. A Remote holds one reactor, so the object
 * attached last is the one that hears the program. Optional callbacks let a test alter frames and
 * answers.
 */
#include "sim/xmodem_peer.h"

#include <numeric>

namespace vandro::sim {

namespace {
constexpr size_t kRecord = 128;
std::string one(uint8_t b) { return std::string(1, static_cast<char>(b)); }
}  // namespace

// Works bit by bit from the high end, starting at zero, with polynomial 0x1021. For the single
// byte 0x01 the value starts as 0x0100, seven shifts bring it to 0x8000, and the eighth shifts the
// top bit out and leaves 0x1021.
uint16_t crc16(const std::string& data) {
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= static_cast<uint16_t>(c << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

// Keeps the low eight bits of the sum: 0xFF and 0x02 add up to 0x101 and give 0x01.
uint8_t checksum8(const std::string& data) {
    return static_cast<uint8_t>(std::accumulate(
        data.begin(), data.end(), 0u, [](unsigned sum, char c) { return sum + static_cast<unsigned char>(c); }));
}

// Data of 130 bytes grows to 256, while 128 bytes stay as they are. Empty data stays empty, which
// is how begin recognises a file without records.
std::string padToRecords(const std::string& data) {
    std::string padded = data;
    if (padded.size() % kRecord) padded.append(kRecord - padded.size() % kRecord, static_cast<char>(kSub));
    return padded;
}

// Builds start byte, number, inverted number, payload and check. Number 1 is followed by 0xFE, and
// a 128-byte record with CRC makes 133 bytes. Short data is filled up with SUB, longer data is cut
// to size, and the check covers the payload alone.
std::string xmodemFrame(uint8_t number, const std::string& data, bool crc, size_t size) {
    std::string payload = data.substr(0, size);
    payload.append(size - payload.size(), static_cast<char>(kSub));
    std::string frame = one(size == kRecord ? kSoh : kStx) + one(number) + one(static_cast<uint8_t>(~number)) + payload;
    if (crc) {
        const uint16_t value = crc16(payload);
        frame += one(static_cast<uint8_t>(value >> 8));
        frame += one(static_cast<uint8_t>(value & 0xFF));
    } else {
        frame += one(checksum8(payload));
    }
    return frame;
}

// Gives eleven characters without the dot: eight for the name and three for the type, filled with
// blanks or cut. "A.COM" becomes "A", seven blanks and "COM"; without a dot the type is blank.
std::string fcbName(const std::string& dotted) {
    const size_t dot = dotted.find('.');
    std::string name = dotted.substr(0, dot);
    std::string type = dot == std::string::npos ? "" : dotted.substr(dot + 1);
    name.resize(8, ' ');
    type.resize(3, ' ');
    return name + type;
}

// ---- XmodemSender ---------------------------------------------------------------

XmodemSender::XmodemSender(Remote& remote, const std::string& data) : remote_(remote), data_(padToRecords(data)) {
    attach();
}

// The reactor keeps a plain pointer to this object, so the object must stay alive and in place
// while the program can still write to the line.
void XmodemSender::attach() {
    remote_.onReceive([this](Remote&, uint8_t b) { onByte(b); });
}

// The receiver's request chooses the check: 'C' means CRC, any other byte the checksum. Without
// data the transfer goes straight to EOT.
void XmodemSender::begin(uint8_t request) {
    crc = request == 'C';
    block_ = 1;
    offset_ = 0;
    attempt_ = 0;
    if (data_.empty()) {
        state_ = State::eotSent;
        remote_.send(one(kEot), replyDelay);
        return;
    }
    state_ = State::sending;
    sendRecord();
}

void XmodemSender::sendRecord() {
    ++attempt_;
    // The chosen size is kept in size_ because the acknowledgement advances offset_ by it. A long
    // block near the end of the data is filled up by xmodemFrame.
    size_ = longBlock && longBlock(block_) ? 1024 : kRecord;
    // The number on the line is the low byte of block_, so block 256 goes out as 0, while the
    // callbacks get the full number.
    std::string frame = xmodemFrame(static_cast<uint8_t>(block_), data_.substr(offset_, size_), crc, size_);
    if (alter) frame = alter(block_, attempt_, frame);
    // An empty result from alter stands for a lost frame: nothing is sent, and the record goes out
    // again when the receiver asks.
    if (!frame.empty()) remote_.send(frame, replyDelay);
}

// Returns whether the byte was used; it is false for a byte that arrives after the end and is not
// part of a cancel. Cancels are looked for first, in every state.
bool XmodemSender::onByte(uint8_t b) {
    if (canRow_.cancels(b)) {
        ++cancels;
        state_ = State::finished;
        return true;
    }
    switch (state_) {
        case State::waitingStart:
            startRequests += static_cast<char>(b);
            if ((b == 'C' && !checksumOnly) || b == kNak) {
                // The first startRequestsIgnored valid requests go unanswered. With a value of 2,
                // the third one starts the transfer.
                if (ignored_ < startRequestsIgnored) {
                    ++ignored_;
                    return true;
                }
                begin(b);
            }
            return true;
        case State::sending:
            if (b == kAck) {
                // Behaves as if the acknowledgement had been lost: the same block goes out again
                // and neither block_ nor offset_ moves. Erasing the entry makes this happen once
                // per block.
                if (repeatAfterAck.erase(block_)) {
                    sendRecord();
                    return true;
                }
                ++block_;
                offset_ += size_;
                attempt_ = 0;
                if (offset_ >= data_.size()) {
                    state_ = State::eotSent;
                    remote_.send(one(kEot), replyDelay);
                } else {
                    sendRecord();
                }
            } else if (b == kNak || (b == 'C' && block_ == 1)) {
                // A receiver that lost the first frame may ask with 'C' again.
                ++naks;
                sendRecord();
            }
            return true;
        case State::eotSent:
            // The transfer counts as done when the EOT is acknowledged; a NAK brings another EOT.
            if (b == kAck) {
                done = true;
                state_ = State::finished;
            } else if (b == kNak) {
                remote_.send(one(kEot), replyDelay);
            }
            return true;
        case State::finished: return false;
    }
    return false;
}

// ---- XmodemReceiver -------------------------------------------------------------

XmodemReceiver::XmodemReceiver(Remote& remote) : remote_(remote) {}

void XmodemReceiver::attach() {
    remote_.onReceive([this](Remote&, uint8_t b) { onByte(b); });
}

void XmodemReceiver::sendStartAt(Micros at, const std::string& signal) {
    // The last character of the signal decides the check mode, which must match what the program
    // will send, since it sets the expected frame length.
    crc = !signal.empty() && signal.back() == 'C';
    remote_.sendAt(at, signal);
}

// Prepares for another file. The frame list and the counters are kept, so in a batch the index
// given to answer runs on across files.
void XmodemReceiver::reset(bool crcMode) {
    crc = crcMode;
    data.clear();
    frame_.clear();
    inFrame_ = false;
    expected_ = 1;
    done = false;
}

void XmodemReceiver::onByte(uint8_t b) {
    if (!inFrame_) {
        // Cancels are looked for between frames only, since the same byte value may be ordinary
        // data inside one.
        if (canRow_.cancels(b)) ++cancels;
        if (b == kSoh || b == kStx) {
            inFrame_ = true;
            frame_ = one(b);
        } else if (b == kEot) {
            ++eots;
            const std::string reply = eotAnswer ? eotAnswer(eots) : one(kAck);
            // An eotAnswer that returns something else, such as a NAK, leaves the transfer open
            // for another EOT.
            if (reply == one(kAck)) done = true;
            remote_.send(reply, replyDelay);
        }
        return;
    }
    frame_ += static_cast<char>(b);
    const size_t dataSize = static_cast<uint8_t>(frame_[0]) == kStx ? 1024 : kRecord;
    // The start byte and the mode fix the length: 132 or 133 bytes for a short frame, 1028 or 1029
    // for a long one. A frame cut short stays open and takes in the bytes that follow.
    if (frame_.size() == 3 + dataSize + (crc ? 2 : 1)) frameComplete();
}

void XmodemReceiver::frameComplete() {
    inFrame_ = false;
    frames.push_back(frame_);
    const auto number = static_cast<uint8_t>(frame_[1]);
    const size_t dataSize = static_cast<uint8_t>(frame_[0]) == kStx ? 1024 : kRecord;
    const std::string payload = frame_.substr(3, dataSize);
    const std::string check = frame_.substr(3 + dataSize);
    bool good = static_cast<uint8_t>(frame_[2]) == static_cast<uint8_t>(~number);
    if (crc) {
        const uint16_t value = crc16(payload);
        good = good && check == one(static_cast<uint8_t>(value >> 8)) + one(static_cast<uint8_t>(value & 0xFF));
    } else {
        good = good && check == one(checksum8(payload));
    }
    if (good) {
        ++goodFrames;
        // A frame with a valid check but another number is counted as good and normally
        // acknowledged, but its data is not added. A repeated record thus can't double the file's
        // contents. The comparison uses the low byte, so expected record 256 matches number 0.
        if (number == static_cast<uint8_t>(expected_)) {
            data += payload;
            ++expected_;
        }
    } else {
        ++badFrames;
    }
    const int index = static_cast<int>(frames.size());
    // The index counts from 1 and includes bad frames; answer can override the normal ACK or NAK.
    remote_.send(answer ? answer(index, good) : one(good ? kAck : kNak), replyDelay);
}

// ---- BatchReceiver --------------------------------------------------------------

BatchReceiver::BatchReceiver(Remote& remote) : remote_(remote), file_(remote) {}

void BatchReceiver::attach() {
    remote_.onReceive([this](Remote&, uint8_t b) { onByte(b); });
}

void BatchReceiver::startAt(Micros at) {
    attach();
    state_ = State::requested;
    remote_.sendAt(at, one(kNak));
}

// Asks for the next name, or the same one again. The delay sets this apart from the answers inside
// a name, which go out at once.
void BatchReceiver::request() {
    state_ = State::requested;
    remote_.send(one(kNak), requestDelay);
}

// A file goes through requested, name, answered and file, then back to requested. Cancels are
// counted here but do not change the state.
void BatchReceiver::onByte(uint8_t b) {
    if (canRow_.cancels(b)) ++cancels;
    switch (state_) {
        case State::idle: return;
        case State::requested:
            if (b == kAck) {
                state_ = State::name;
                name_.clear();
            }
            return;
        case State::name:
            // EOT in place of a name's first character means there are no more files. After a
            // character has arrived it would be taken as part of the name.
            if (b == kEot && name_.empty()) {
                ended = true;
                state_ = State::idle;
            } else if (b == kSub) {
                // The SUB that closes the name is part of the sum, as in BatchSender.
                const uint8_t sum = static_cast<uint8_t>(checksum8(name_) + kSub);
                checksums.push_back(sum);
                state_ = State::answered;
                remote_.send(nameAnswer ? nameAnswer(static_cast<int>(checksums.size()), sum) : one(sum));
            } else {
                name_ += static_cast<char>(b);
                remote_.send(one(kAck));
            }
            return;
        case State::answered:
            if (b == kAck) {
                files.push_back({name_, ""});
                state_ = State::file;
                // The mode set here must agree with the 'C' or NAK sent next. file_ is not
                // attached itself; its bytes come from this object's onByte.
                file_.reset(crcFiles);
                remote_.send(crcFiles ? "C" : one(kNak));
            } else if (b == 'u') {
                ++nameErrors;
                request();
            }
            return;
        case State::file:
            file_.onByte(b);
            if (file_.done) {
                files.back().data = file_.data;
                request();
            }
            return;
    }
}

// ---- BatchSender ----------------------------------------------------------------

BatchSender::BatchSender(Remote& remote, std::vector<File> files) : remote_(remote), files_(std::move(files)) {
    attach();
}

void BatchSender::attach() {
    remote_.onReceive([this](Remote&, uint8_t b) { onByte(b); });
}

void BatchSender::sendNameByte() {
    // The extra bytes go ahead of the name character in the same send, so a test can put noise at
    // a chosen file and position.
    std::string out = extraBeforeByte ? extraBeforeByte(file_, index_) : "";
    out += files_[file_].name[index_];
    remote_.send(out);
}

// A name refused three times is given up: the next request gets the next file.
void BatchSender::giveUpAfterThirdRefusal() {
    // The first two refusals keep the same file for another try; the third moves on and clears the
    // count.
    if (++rejections_ < 3) return;
    rejections_ = 0;
    ++file_;
}

void BatchSender::onByte(uint8_t b) {
    if (observe) observe(b);
    if (canRow_.cancels(b)) {
        ++cancels;
        state_ = State::finished;
        return;
    }
    switch (state_) {
        case State::waitingRequest:
            if (b != kNak) return;
            // With no files left, ACK and EOT go out together, so the EOT stands where a name
            // would begin.
            if (file_ == static_cast<int>(files_.size())) {
                remote_.send(one(kAck) + one(kEot));
                ended = true;
                state_ = State::finished;
                return;
            }
            remote_.send(one(kAck));
            index_ = 0;
            state_ = State::naming;
            sendNameByte();
            return;
        case State::naming:
            if (b == kNak) {
                // The receiver gave up on this name and asks again.
                giveUpAfterThirdRefusal();
                state_ = State::waitingRequest;
                // The same NAK is handled again as a fresh request, because the receiver won't
                // send another one for it. By then file_ may already point to the next file.
                onByte(b);
                return;
            }
            if (b != kAck) return;
            // Each character waits for the ACK of the one before. For an eleven-character name,
            // the eleventh ACK brings the SUB.
            if (++index_ < static_cast<int>(files_[file_].name.size())) {
                sendNameByte();
            } else {
                state_ = State::waitingChecksum;
                remote_.send(one(kSub));
            }
            return;
        case State::waitingChecksum: {
            checksumsSeen.push_back(b);
            const uint8_t expected = static_cast<uint8_t>(checksum8(files_[file_].name) + kSub);
            if (b == expected) {
                remote_.send(one(kAck));
                rejections_ = 0;
                // The constructor makes the new sender the remote's reactor, so attach() has to
                // follow it to bring the bytes back through this state machine.
                sender_ = std::make_unique<XmodemSender>(remote_, files_[file_].data);
                sender_->longBlock = longBlock;
                attach();  // the file's sender is driven from here
                state_ = State::waitingStart;
            } else {
                ++checksumMismatches;
                giveUpAfterThirdRefusal();
                state_ = State::waitingRequest;
                // A receiver that refused the name asks again at once; a wrong
                // checksum is answered as the program's own sender does.
                if (b == kNak)
                    onByte(b);
                else
                    remote_.send("u");
            }
            return;
        }
        case State::waitingStart:
            if (b == 'C' || b == kNak) {
                // begin is called directly, so the sender's own waiting for a start, with its
                // ignored requests, is passed over.
                sender_->begin(b);
                state_ = State::file;
            }
            return;
        case State::file:
            // The byte goes to the sender first, because done is set by the ACK that answers its
            // EOT. The next NAK then requests the following file or the end of the batch.
            sender_->onByte(b);
            if (sender_->done) {
                ++filesSent;
                ++file_;
                state_ = State::waitingRequest;
            }
            return;
        case State::finished: return;
    }
}

}  // namespace vandro::sim
