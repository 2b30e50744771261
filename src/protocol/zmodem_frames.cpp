/*
 * Turns ZMODEM headers and subpackets into escaped line bytes, parses such bytes back into events,
 * and joins both directions to a port. Outgoing frames are appended to one gather buffer, and the
 * writer remembers the last byte it put on the line, because two escaping rules depend on it.
 * Incoming bytes drive a state machine that keeps its place when input runs out, so a frame may be
 * split anywhere between reads. A good header that carries data moves the machine on to
 * subpackets, while a failed check sends it back to hunting for a header.
 */
#include "protocol/zmodem_frames.h"

#include <algorithm>

#include "protocol/crc.h"

namespace vandro::protocol::zmodem {

namespace {

constexpr uint8_t kLowerHex[] = "0123456789abcdef";
// LF with bit 7 set; the reader masks that bit off before it looks for a line end.
constexpr uint8_t kParityLf = 0x8A;

// Matches 0x11, 0x13, 0x91 and 0x93, since a line may set bit 7 on flow control too.
bool isFlowControl(uint8_t byte) { return (byte & 0x7F) == 0x11 || (byte & 0x7F) == 0x13; }
// True for 0x00 to 0x1F and 0x80 to 0x9F.
bool isControl(uint8_t byte) { return (byte & 0x60) == 0; }

// Bit 7 is ignored and both cases are taken, though the writer sends lower case; -1 marks a byte
// that is no digit.
int hexValue(uint8_t byte) {
    const uint8_t c = byte & 0x7F;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint32_t littleEndian(const uint8_t* bytes) {
    // The top byte is widened before its shift, because as an int it could run into the sign bit.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void putLittleEndian(uint32_t value, uint8_t* into) {
    for (int i = 0; i < 4; ++i) into[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The position goes low byte first: 0x01020304 is stored as 04 03 02 01.
Header Header::at(FrameType type, uint32_t position) {
    Header header{type, {}};
    putLittleEndian(position, header.bytes.data());
    return header;
}

// Flags run the other way from a position: ZF0 is the last byte, where a position has its highest.
Header Header::withFlags(FrameType type, uint8_t zf0, uint8_t zf1) { return Header{type, {0, 0, zf1, zf0}}; }

uint32_t Header::position() const { return littleEndian(bytes.data()); }

// headerDone() casts whatever byte came to a type, so values without a name reach this too; they
// get false and the reader keeps hunting.
bool carriesData(FrameType type) {
    switch (type) {
        case FrameType::senderInit:
        case FrameType::file:
        case FrameType::data:
        case FrameType::command:
        case FrameType::standardError: return true;
        default: return false;
    }
}

// Builds the table that escaped() looks up per byte; bytes already gathered keep their old form.
// Later tests override earlier ones, so the order counts. With `all` unset 0x01 goes out as it is,
// with `all` set as ZDLE 'A' (0x01 ^ 0x40 = 0x41).
void FrameWriter::setEscapeControls(bool all) {
    for (unsigned c = 0; c < 256; ++c) {
        const auto byte = static_cast<uint8_t>(c);
        Rule rule = Rule::plain;
        if (all && isControl(byte)) rule = Rule::escape;
        // With `all` set a CR is a control like the others and is escaped wherever it stands, so
        // the '@' rule is not needed.
        if ((byte & 0x7F) == 0x0D && !all) rule = Rule::escapeAfterAt;
        if (byte == kZdle || (byte & 0x7F) == 0x10 || isFlowControl(byte)) rule = Rule::escape;
        if (byte == '+') rule = Rule::plusGuard;
        rules_[c] = rule;
    }
}

// Appends data under the rules: 0x18 becomes 0x18 0x58, and "++" becomes '+', XON, '+'. The
// context crosses calls: if a binary header's CRC ends in '+' and its data starts with '+', the
// XON still goes between them.
void FrameWriter::escaped(const uint8_t* data, size_t count, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.resize(start + 2 * count);  // no byte takes more than two on the line
    uint8_t* to = out.data() + start;
    uint8_t last = lastOnLine_;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = data[i];
        switch (rules_[byte]) {
            case Rule::plain: *to++ = byte; break;
            case Rule::escapeAfterAt:
                if ((last & 0x7F) == '@') *to++ = kZdle;
                *to++ = (last & 0x7F) == '@' ? byte ^ 0x40 : byte;
                break;
            case Rule::escape:
                *to++ = kZdle;
                *to++ = byte ^ 0x40;
                break;
            case Rule::plusGuard:
                if (last == '+') *to++ = kXon;
                *to++ = byte;
                break;
        }
        // The rules look at what is on the line, so this is the byte as written, after any
        // escaping, not the input byte.
        last = to[-1];
    }
    lastOnLine_ = last;
    // Cuts off the part of the worst-case room that was not used.
    out.resize(static_cast<size_t>(to - out.data()));
}

// For framing bytes, which must reach the line unescaped; the last byte is still recorded for the
// rules in escaped().
void FrameWriter::plain(uint8_t byte, std::vector<uint8_t>& out) {
    out.push_back(byte);
    lastOnLine_ = byte;
}

// The seven raw bytes go out as 14 hex digits, which need no escaping, so this form bypasses the
// rules table.
void FrameWriter::hexHeader(const Header& header, std::vector<uint8_t>& out) {
    uint8_t raw[7] = {static_cast<uint8_t>(header.type), header.bytes[0], header.bytes[1], header.bytes[2],
                      header.bytes[3]};
    const uint16_t crc = crc16(raw, 5);
    // A CRC-16 goes high byte first, a CRC-32 low byte first; headerDone() and subpacketDone()
    // compare in the same orders.
    raw[5] = static_cast<uint8_t>(crc >> 8);
    raw[6] = static_cast<uint8_t>(crc);
    out.insert(out.end(), {kZpad, kZpad, kZdle, static_cast<uint8_t>(HeaderForm::hex)});
    for (const uint8_t byte : raw) out.insert(out.end(), {kLowerHex[byte >> 4], kLowerHex[byte & 0x0F]});
    out.insert(out.end(), {'\r', kParityLf});
    // The XON wakes a sender stopped by flow control; ZACK and ZFIN go without, as
    // lrzsz sends them.
    if (header.type != FrameType::ack && header.type != FrameType::finish) out.push_back(kXon);
    lastOnLine_ = out.back();
}

// The CRC is taken over the five bytes before escaping. The star, ZDLE and form byte go out plain
// because the reader finds the header by them; the rest is escaped.
void FrameWriter::binaryHeader(const Header& header, bool crc32Check, std::vector<uint8_t>& out) {
    uint8_t raw[9] = {static_cast<uint8_t>(header.type), header.bytes[0], header.bytes[1], header.bytes[2],
                      header.bytes[3]};
    size_t length = 5;
    if (crc32Check) {
        putLittleEndian(crc32(raw, 5), raw + 5);
        length = 9;
    } else {
        const uint16_t crc = crc16(raw, 5);
        raw[5] = static_cast<uint8_t>(crc >> 8);
        raw[6] = static_cast<uint8_t>(crc);
        length = 7;
    }
    plain(kZpad, out);
    plain(kZdle, out);
    plain(static_cast<uint8_t>(crc32Check ? HeaderForm::binary32 : HeaderForm::binary16), out);
    escaped(raw, length, out);
}

// The check must be of the kind the frame's header announced: the reader picks four or two check
// bytes from the header's form, not from the subpacket.
void FrameWriter::subpacket(const uint8_t* data, size_t count, SubpacketEnd end, bool crc32Check,
                            std::vector<uint8_t>& out) {
    const auto endByte = static_cast<uint8_t>(end);
    escaped(data, count, out);
    plain(kZdle, out);
    plain(endByte, out);
    uint8_t check[4];
    if (crc32Check) {
        // The check covers the unescaped data and then the end byte, but not the ZDLE between
        // them.
        putLittleEndian(crc32End(crc32Update(crc32Run(crc32Begin, data, count), endByte)), check);
        escaped(check, 4, out);
    } else {
        const uint16_t crc = crc16Update(crc16(data, count), endByte);
        check[0] = static_cast<uint8_t>(crc >> 8);
        check[1] = static_cast<uint8_t>(crc);
        escaped(check, 2, out);
    }
    // The reader is hunting again by then, and hunt() does not count flow control as garbage.
    if (end == SubpacketEnd::endAndAck) plain(kXon, out);
}

// Also empties data(), so after a dataError there is no partial subpacket to read. Skipped bytes
// already counted are kept for the next garbage event.
void FrameReader::expectHeader() {
    state_ = State::hunt;
    data_.clear();
    escapePending_ = false;
    hexTail_ = 0;
}

FrameReader::Event FrameReader::take(const uint8_t*& at, const uint8_t* end) {
    // Clearing waits until this call so that the caller could use the last subpacket after it was
    // reported.
    if (clearData_) {
        data_.clear();
        clearData_ = false;
    }
    skipped_ = 0;
    while (at < end) {
        if (fastData(at, end)) continue;
        const Event event = step(*at++);
        if (event != Event::none) return event;
    }
    // Input ran out while hunting: the count is reported now, so one long run of noise may come as
    // several garbage events.
    if (skipping_ > 0) {
        skipped_ = skipping_;
        skipping_ = 0;
        return Event::garbage;
    }
    return Event::none;
}

// Most of a subpacket is bytes that stand for themselves: they are taken as a run.
bool FrameReader::fastData(const uint8_t*& at, const uint8_t* end) {
    // After an escape the next byte needs decode(), and a hex header's line end must be passed
    // over by step() before data begins.
    if (state_ != State::data || escapePending_ || hexTail_ > 0) return false;
    const uint8_t* from = at;
    // Stops the run at the limit: with 8190 bytes held, two more are taken, and a further data
    // byte goes through dataByte(), which reports the error.
    const size_t room = kMaxSubpacket - data_.size();
    const uint8_t* stop = static_cast<size_t>(end - at) < room ? end : at + room;
    while (at < stop) {
        const uint8_t byte = *at;
        // These bytes need step(): ZDLE opens an escape or counts towards a cancel, the others are
        // dropped there.
        if (byte == kZdle || isFlowControl(byte) || (dropControls_ && isControl(byte))) break;
        ++at;
    }
    if (at == from) return false;
    data_.insert(data_.end(), from, at);
    cansInARow_ = 0;
    return true;
}

FrameReader::Event FrameReader::step(uint8_t byte) {
    // CAN and ZDLE are the same byte, so this count runs before the state is looked at and finds a
    // cancel inside a frame as well. An escaped 0x18 is followed by 0x58, which resets the count.
    if (byte == kCan) {
        if (++cansInARow_ >= 5) {
            cansInARow_ = 0;
            expectHeader();
            skipping_ = 0;
            return Event::cancelled;
        }
    } else {
        cansInARow_ = 0;
    }
    // Without this the CR and LF of a hex header would become the first data bytes, or be counted
    // as garbage. An LF ends the tail at once, and so does any other byte, which then goes to the
    // current state.
    if (hexTail_ > 0) {
        const uint8_t c = byte & 0x7F;
        if (c == '\r' || c == '\n') {
            if (--hexTail_ == 0 || c == '\n') hexTail_ = 0;
            return Event::none;
        }
        hexTail_ = 0;
    }
    switch (state_) {
        case State::hunt: return hunt(byte);
        case State::pad:
            // Further stars change nothing, so the two of a hex header and the one of a binary
            // header both work.
            if (byte == kZpad) return Event::none;
            if (byte == kZdle) {
                state_ = State::padZdle;
                return Event::none;
            }
            state_ = State::hunt;
            return hunt(byte);
        case State::padZdle:
            // Staying here on CANs lets a cancel that follows a star reach its count of five.
            if (byte == kCan || isFlowControl(byte)) return Event::none;
            rawCount_ = 0;
            escapePending_ = false;
            if (byte == static_cast<uint8_t>(HeaderForm::hex) || byte == static_cast<uint8_t>(HeaderForm::binary16) ||
                byte == static_cast<uint8_t>(HeaderForm::binary32)) {
                form_ = static_cast<HeaderForm>(byte);
                state_ = form_ == HeaderForm::hex ? State::hex : State::binary;
                return Event::none;
            }
            // A star before an escape inside data, not a header.
            skipping_ += 2;
            // The byte is hunted again because it may be a star itself. For star, ZDLE, 'x' the
            // count grows by 2 here and by 1 in hunt(), 3 in all.
            state_ = State::hunt;
            return hunt(byte);
        case State::binary: return binaryByte(byte);
        case State::hex: return hexDigit(byte);
        case State::data: return dataByte(byte);
        case State::check: return checkByte(byte);
    }
    return Event::none;
}

FrameReader::Event FrameReader::hunt(uint8_t byte) {
    if (byte == kZpad) {
        // Set before the garbage is reported: the star is already used up, and the next take()
        // must go on from it.
        state_ = State::pad;
        if (skipping_ == 0) return Event::none;
        skipped_ = skipping_;
        skipping_ = 0;
        return Event::garbage;
    }
    if (!isFlowControl(byte) && byte != kCan) ++skipping_;
    return Event::none;
}

// Undoes the escaping one byte at a time. `pending` means nothing to store yet, and `out` is set
// only for `byte` and `terminator`.
FrameReader::Decoded FrameReader::decode(uint8_t byte, uint8_t& out) {
    if (!escapePending_) {
        if (byte == kZdle) {
            escapePending_ = true;
            return Decoded::pending;
        }
        if (isFlowControl(byte) || (dropControls_ && isControl(byte))) return Decoded::pending;
        out = byte;
        return Decoded::byte;
    }
    // The CANs of a cancel and flow control inside an escape leave it open.
    if (byte == kCan || isFlowControl(byte)) return Decoded::pending;
    escapePending_ = false;
    // 'h' to 'k' have to be tested as ends here; what a terminator means is left to the caller,
    // and outside subpacket data it is an error.
    if (byte >= static_cast<uint8_t>(SubpacketEnd::endOfFrame) &&
        byte <= static_cast<uint8_t>(SubpacketEnd::endAndAck)) {
        out = byte;
        return Decoded::terminator;
    }
    if (byte == 0x6C || byte == 0x6D) {
        out = byte == 0x6C ? 0x7F : 0xFF;
        return Decoded::byte;
    }
    // Accepts 0x40 to 0x5F and 0xC0 to 0xDF, the images of the control bytes: 0xCD gives back
    // 0x8D. Something like ZDLE 'a' (0x61) is bad.
    if ((byte & 0x60) == 0x40) {
        out = byte ^ 0x40;
        return Decoded::byte;
    }
    return Decoded::bad;
}

FrameReader::Event FrameReader::headerFailed(uint8_t byte) {
    // The byte that broke the header may be the star of the next one. A binary header has just
    // one, so losing it would lose that header.
    state_ = byte == kZpad ? State::pad : State::hunt;
    escapePending_ = false;
    return Event::headerError;
}

FrameReader::Event FrameReader::binaryByte(uint8_t byte) {
    uint8_t value = 0;
    switch (decode(byte, value)) {
        case Decoded::pending: return Event::none;
        case Decoded::bad:
        case Decoded::terminator: return headerFailed(byte);
        case Decoded::byte: break;
    }
    raw_[rawCount_++] = value;
    // Type, four bytes and the CRC. headerDone() leaves the binary state in either outcome, so
    // raw_ is not written past this count.
    const size_t whole = form_ == HeaderForm::binary32 ? 9 : 7;
    return rawCount_ == whole ? headerDone() : Event::none;
}

FrameReader::Event FrameReader::hexDigit(uint8_t byte) {
    const int value = hexValue(byte);
    if (value < 0) return headerFailed(byte);
    const size_t at = rawCount_ / 2;
    // The high digit comes first and overwrites what an earlier header left: '0' then '9' gives
    // 0x00, then 0x09.
    raw_[at] = static_cast<uint8_t>(rawCount_ % 2 == 0 ? value << 4 : raw_[at] | value);
    ++rawCount_;
    if (rawCount_ < 14) return Event::none;
    // Set before the check, so the line end is passed over after a bad header too.
    hexTail_ = 2;
    return headerDone();
}

FrameReader::Event FrameReader::headerDone() {
    bool good = false;
    if (form_ == HeaderForm::binary32)
        good = crc32(raw_.data(), 5) == littleEndian(raw_.data() + 5);
    else
        good = crc16(raw_.data(), 5) == (raw_[5] << 8 | raw_[6]);
    // Holds for a failed header and for one without data; only a good header with data changes it
    // below. header() keeps the last good header after a failure.
    state_ = State::hunt;
    if (!good) return Event::headerError;
    header_.type = static_cast<FrameType>(raw_[0]);
    for (size_t i = 0; i < 4; ++i) header_.bytes[i] = raw_[i + 1];
    if (carriesData(header_.type)) {
        state_ = State::data;
        // Subpackets after a hex header are checked with CRC-16, like those after a binary16 one.
        dataCrc32_ = form_ == HeaderForm::binary32;
        data_.clear();
        escapePending_ = false;
    }
    return Event::header;
}

FrameReader::Event FrameReader::dataByte(uint8_t byte) {
    uint8_t value = 0;
    switch (decode(byte, value)) {
        case Decoded::pending: return Event::none;
        case Decoded::bad: expectHeader(); return Event::dataError;
        case Decoded::terminator:
            // Kept for the check, which includes this byte, and for deciding whether the frame
            // goes on.
            end_ = static_cast<SubpacketEnd>(value);
            state_ = State::check;
            checkCount_ = 0;
            return Event::none;
        case Decoded::byte: break;
    }
    if (data_.size() >= kMaxSubpacket) {
        expectHeader();
        return Event::dataError;
    }
    data_.push_back(value);
    return Event::none;
}

// Check bytes are escaped like data, so a CRC byte may take two bytes on the line; checkCount_
// counts decoded ones.
FrameReader::Event FrameReader::checkByte(uint8_t byte) {
    uint8_t value = 0;
    switch (decode(byte, value)) {
        case Decoded::pending: return Event::none;
        case Decoded::bad:
        case Decoded::terminator: expectHeader(); return Event::dataError;
        case Decoded::byte: break;
    }
    check_[checkCount_++] = value;
    return checkCount_ == (dataCrc32_ ? 4u : 2u) ? subpacketDone() : Event::none;
}

FrameReader::Event FrameReader::subpacketDone() {
    const auto endByte = static_cast<uint8_t>(end_);
    bool good = false;
    if (dataCrc32_)
        good = crc32End(crc32Update(crc32Run(crc32Begin, data_.data(), data_.size()), endByte)) ==
               littleEndian(check_.data());
    else
        good = crc16Update(crc16(data_.data(), data_.size()), endByte) == (check_[0] << 8 | check_[1]);
    if (!good) {
        expectHeader();
        return Event::dataError;
    }
    // The other two ends keep the state at data: the next subpacket follows without a header and
    // uses the same kind of check.
    const bool frameEnds = end_ == SubpacketEnd::endOfFrame || end_ == SubpacketEnd::endAndAck;
    state_ = frameEnds ? State::hunt : State::data;
    clearData_ = true;
    return Event::subpacket;
}

// The reader stops right after an event, so bytes behind it stay between inAt_ and inEnd_ for the
// next call or for takeRaw().
FrameReader::Event FrameLink::fromBuffer() {
    const uint8_t* at = in_.data() + inAt_;
    const FrameReader::Event event = reader.take(at, in_.data() + inEnd_);
    inAt_ = static_cast<size_t>(at - in_.data());
    return event;
}

FrameLink::Got FrameLink::next(Micros deadline) {
    for (;;) {
        // Buffered bytes are used up before the port is asked, so an event already here is
        // returned even when the deadline has passed.
        if (inAt_ < inEnd_) {
            const FrameReader::Event event = fromBuffer();
            if (event != FrameReader::Event::none) return {Wait::event, event};
            continue;
        }
        inAt_ = 0;
        inEnd_ = port_.receive(in_.data(), in_.size(), deadline);
        // An empty read alone is no timeout: unless the port was interrupted or the deadline is
        // reached, the wait starts again.
        if (inEnd_ == 0) {
            if (port_.interruption() != Interruption::none) return {Wait::interrupted};
            if (port_.now() >= deadline) return {Wait::timedOut};
        }
    }
}

FrameReader::Event FrameLink::look() {
    for (;;) {
        if (inAt_ < inEnd_) {
            const FrameReader::Event event = fromBuffer();
            if (event != FrameReader::Event::none) return event;
            continue;
        }
        inAt_ = 0;
        // A deadline already reached: only what is there now.
        inEnd_ = port_.receive(in_.data(), in_.size(), port_.now());
        if (inEnd_ == 0) return FrameReader::Event::none;
    }
}

// Bytes the reader has not used come first, and they are not topped up from the port: with one
// buffered and `most` 2, it returns 1 and the caller has to ask again.
size_t FrameLink::takeRaw(uint8_t* into, size_t most, Micros deadline) {
    if (inAt_ < inEnd_) {
        const size_t n = std::min(most, inEnd_ - inAt_);
        std::copy_n(in_.data() + inAt_, n, into);
        inAt_ += n;
        return n;
    }
    return port_.receive(into, most, deadline);
}

void FrameLink::giveBackUnread(bool afterHeader, const uint8_t* first, size_t count) {
    std::vector<uint8_t> unread(first, first + count);
    // `first` was taken from the line earlier, so it goes ahead of what is still buffered.
    unread.insert(unread.end(), in_.data() + inAt_, in_.data() + inEnd_);
    // The copy is made, and from here the bytes are the port's; left in the buffer they would be
    // read twice.
    inAt_ = inEnd_ = 0;
    size_t from = 0;
    // For CR, 0x8A, XON, '$' three bytes are passed over and only '$' goes back; a missing part is
    // simply stepped past.
    if (afterHeader) {
        // The header's own line end, each part as it may come, with or without bit 7.
        for (const uint8_t part : {uint8_t{'\r'}, uint8_t{'\n'}, kXon})
            if (from < unread.size() && (unread[from] & 0x7F) == part) ++from;
    }
    if (from < unread.size()) port_.giveBack(unread.data() + from, unread.size() - from);
}

void FrameLink::sendHex(const Header& header) {
    // Appended behind frames already gathered, so those leave first, in the same send.
    writer.hexHeader(header, out);
    sendGathered();
}

void FrameLink::sendGathered() {
    if (out.empty()) return;
    port_.send(out.data(), out.size());
    port_.flush();
    out.clear();
}

void FrameLink::sendCancel() {
    // Frames gathered earlier must go out ahead of the cancel, not after it. The CANs then bypass
    // the writer, which would escape them.
    sendGathered();
    std::array<uint8_t, 20> cancel{};
    std::fill_n(cancel.begin(), 10, kCan);
    std::fill_n(cancel.begin() + 10, 10, kBackspace);
    port_.send(cancel.data(), cancel.size());
    port_.flush();
}

// Every read that brings bytes restarts the quiet time, with `most` as the cap: at a quiet time of
// 500 ms and a cap of 5 s, a byte every 400 ms keeps it reading until the 5 s are up. The bytes
// land in in_ but are not marked as unread, so the reader does not see them.
void FrameLink::drainUntilQuiet(Micros quiet, Micros most) {
    inAt_ = inEnd_ = 0;
    const Micros end = port_.now() + most;
    for (;;) {
        const Micros now = port_.now();
        if (now >= end) return;
        // The cancel is usually the answer to an interruption, which receive() would
        // end the wait for at once.
        if (port_.receiveAfterStop(in_.data(), in_.size(), std::min(end, now + quiet)) == 0) return;
    }
}

// Input can sit in the link's buffer, in the port, and as a half-read frame in the reader. The
// reader must be reset too, or the next header would be taken for the rest of that frame.
void FrameLink::discardInput() {
    inAt_ = inEnd_ = 0;
    port_.purge();
    reader.expectHeader();
}

}  // namespace vandro::protocol::zmodem
