// The frames of ZMODEM: headers in their three forms (hex, binary with CRC-16, binary
// with CRC-32), data subpackets, and the ZDLE escaping that keeps both safe on the line.
//
// The writer escapes what every peer needs (ZDLE, DLE, XON and XOFF with and without
// the eighth bit, a CR after '@') and, when the receiver asks, every control byte. It
// also never puts two '+' side by side: a modem's escape is "+++", and since ZDLE '+'
// would read as a subpacket end, a raw XON (which every ZMODEM receiver drops) goes
// between them instead. The reader is fed whatever bytes have arrived, keeps at most
// one subpacket, and says what it found: a header, a subpacket, a header or
// subpacket that failed its check, the five CANs of a cancel, or bytes skipped.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/port.h"

namespace vandro::protocol::zmodem {

inline constexpr uint8_t kZpad = '*';
inline constexpr uint8_t kZdle = 0x18;
inline constexpr uint8_t kCan = 0x18;
inline constexpr uint8_t kXon = 0x11;
inline constexpr uint8_t kBackspace = 0x08;

enum class FrameType : uint8_t {
    requestInit,    // ZRQINIT
    receiverInit,   // ZRINIT
    senderInit,     // ZSINIT
    ack,            // ZACK
    file,           // ZFILE
    skip,           // ZSKIP
    nak,            // ZNAK
    abort,          // ZABORT
    finish,         // ZFIN
    position,       // ZRPOS
    data,           // ZDATA
    endOfFile,      // ZEOF
    fileError,      // ZFERR
    fileCrc,        // ZCRC
    challenge,      // ZCHALLENGE
    complete,       // ZCOMPL
    cancel,         // ZCAN
    freeCount,      // ZFREECNT
    command,        // ZCOMMAND
    standardError,  // ZSTDERR
};

// The receiver's capabilities (ZF0 of ZRINIT).
inline constexpr uint8_t kCanFullDuplex = 0x01;
inline constexpr uint8_t kCanOverlapIo = 0x02;
inline constexpr uint8_t kCanCrc32 = 0x20;
inline constexpr uint8_t kEscapeControls = 0x40;
// ZSINIT's ZF0: the sender wants controls escaped.
inline constexpr uint8_t kSenderEscapesControls = 0x40;
// ZFILE's ZF0: continue the receiver's partial copy.
inline constexpr uint8_t kResume = 3;

enum class HeaderForm : uint8_t { hex = 'B', binary16 = 'A', binary32 = 'C' };

// How a subpacket ends (the byte after its ZDLE).
enum class SubpacketEnd : uint8_t {
    endOfFrame = 'h',  // ZCRCE: a header follows
    goOn = 'i',        // ZCRCG: more data follows
    goOnAndAck = 'j',  // ZCRCQ: more follows, ZACK wanted
    endAndAck = 'k',   // ZCRCW: frame ends, answer wanted
};

struct Header {
    FrameType type = FrameType::requestInit;
    std::array<uint8_t, 4> bytes{};  // as on the line: ZP0..ZP3, or ZF3..ZF0

    static Header at(FrameType type, uint32_t position);
    static Header withFlags(FrameType type, uint8_t zf0, uint8_t zf1 = 0);
    uint32_t position() const;
    uint8_t zf0() const { return bytes[3]; }
    uint8_t zf1() const { return bytes[2]; }
};

// Whether subpackets after a header of this type follow it.
bool carriesData(FrameType type);

class FrameWriter {
public:
    FrameWriter() { setEscapeControls(false); }
    void setEscapeControls(bool all);

    // Each appends the frame's bytes to `out`, for one send of many frames.
    void hexHeader(const Header& header, std::vector<uint8_t>& out);
    void binaryHeader(const Header& header, bool crc32, std::vector<uint8_t>& out);
    void subpacket(const uint8_t* data, size_t count, SubpacketEnd end, bool crc32, std::vector<uint8_t>& out);

private:
    enum class Rule : uint8_t { plain, escape, escapeAfterAt, plusGuard };
    void escaped(const uint8_t* data, size_t count, std::vector<uint8_t>& out);
    void plain(uint8_t byte, std::vector<uint8_t>& out);

    std::array<Rule, 256> rules_{};
    uint8_t lastOnLine_ = 0;
};

class FrameReader {
public:
    // lrzsz grows its subpackets to 8192 bytes; a longer run without an end is noise.
    static constexpr size_t kMaxSubpacket = 8192;

    enum class Event {
        none,         // the bytes ran out first
        header,       // header(), form()
        subpacket,    // data(), size(), end()
        headerError,  // a header failed its check or held a bad byte
        dataError,    // a subpacket failed its check, held a bad escape or ran too long
        cancelled,    // five CANs in a row
        garbage,      // skipped() bytes that began nothing
    };

    FrameReader() { data_.reserve(kMaxSubpacket + 8); }

    // Reads from `at` up to `end` until an event is complete; `at` moves past what was
    // used. A subpacket's data stays valid until the next call.
    Event take(const uint8_t*& at, const uint8_t* end);

    // Whatever frame was open is dropped: the next thing looked for is a header.
    void expectHeader();
    // Raw control bytes inside frames are dropped (the receiver asked for escaping).
    void setDropControls(bool drop) { dropControls_ = drop; }
    // A header has begun and is not complete yet.
    bool midHeader() const { return state_ != State::hunt && state_ != State::data && state_ != State::check; }

    const Header& header() const { return header_; }
    HeaderForm form() const { return form_; }
    const uint8_t* data() const { return data_.data(); }
    size_t size() const { return data_.size(); }
    SubpacketEnd end() const { return end_; }
    size_t skipped() const { return skipped_; }

private:
    enum class State { hunt, pad, padZdle, binary, hex, data, check };
    enum class Decoded { pending, byte, bad, terminator };

    Event step(uint8_t byte);
    Event hunt(uint8_t byte);
    Event binaryByte(uint8_t byte);
    Event hexDigit(uint8_t byte);
    Event dataByte(uint8_t byte);
    Event checkByte(uint8_t byte);
    Decoded decode(uint8_t byte, uint8_t& out);
    Event headerDone();
    Event subpacketDone();
    Event headerFailed(uint8_t byte);
    bool fastData(const uint8_t*& at, const uint8_t* end);

    State state_ = State::hunt;
    HeaderForm form_ = HeaderForm::hex;
    Header header_;
    std::array<uint8_t, 9> raw_{};  // a header's five bytes and its CRC
    size_t rawCount_ = 0;
    std::vector<uint8_t> data_;
    SubpacketEnd end_ = SubpacketEnd::endOfFrame;
    std::array<uint8_t, 4> check_{};
    size_t checkCount_ = 0;
    bool dataCrc32_ = false;
    bool escapePending_ = false;
    bool dropControls_ = false;
    bool clearData_ = false;
    int cansInARow_ = 0;
    int hexTail_ = 0;  // a hex header's CR and LF still to be passed over
    size_t skipped_ = 0;
    size_t skipping_ = 0;
};

// The limits both engines keep: errors in a row before the cancel, tries at the
// session's end, and how often the view hears of the data.
inline constexpr int kMaxErrors = 10;
inline constexpr int kFinishTries = 3;
inline constexpr Micros kProgressEvery{250000};

// Frames over a port, as both engines use them: bytes taken from the line as they come
// and fed to the reader, frames gathered and sent in one write.
class FrameLink {
public:
    explicit FrameLink(Port& port) : port_(port) { out.reserve(kSendRun + 2 * FrameReader::kMaxSubpacket + 64); }

    enum class Wait { event, timedOut, interrupted };
    struct Got {
        Wait wait = Wait::timedOut;
        FrameReader::Event event = FrameReader::Event::none;
    };
    // The reader's next event, waiting for bytes until `deadline`.
    Got next(Micros deadline);
    // The reader's next event from what has already arrived; none when that ran out.
    FrameReader::Event look();

    void sendHex(const Header& header);
    // What has been gathered in `out` goes to the line.
    void sendGathered();
    // The cancel: ten CANs, then as many backspaces to clear them from a shell's line.
    void sendCancel();
    // What has arrived and not been read is dropped.
    void discardInput();
    // After a cancel: what the remote side still sends is read and dropped until it
    // has been quiet for `quiet` (at most for `most`), so that the rest of a stream
    // neither stops it in mid-write nor spills onto the terminal.
    void drainUntilQuiet(Micros quiet, Micros most);
    // Bytes as they came, for what is not a frame (the "OO" at the end).
    size_t takeRaw(uint8_t* into, size_t most, Micros deadline);
    // The session is over: `first` (bytes taken raw that were not ours) and then what
    // has arrived and not been read go back to the port. Right after a hex header
    // (`afterHeader`), the end of its line (CR, LF, XON) is the header's, not theirs.
    void giveBackUnread(bool afterHeader, const uint8_t* first = nullptr, size_t count = 0);
    Micros now() { return port_.now(); }
    Port& port() { return port_; }

    // Gathered frames are sent once this many bytes wait.
    static constexpr size_t kSendRun = 4096;

    FrameReader reader;
    FrameWriter writer;
    std::vector<uint8_t> out;

private:
    FrameReader::Event fromBuffer();

    Port& port_;
    std::array<uint8_t, 16384> in_{};
    size_t inAt_ = 0;
    size_t inEnd_ = 0;
};

}  // namespace vandro::protocol::zmodem
