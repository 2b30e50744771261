// Scripted XMODEM peers for the simulated world: a sender and a receiver of single
// files, and both sides of the batch file-name exchange. Each reacts to the bytes
// the program writes (Remote::onReceive) and answers through the remote side, with
// hooks that inject faults: altered or missing frames, wrong answers, stray bytes.
// A peer must outlive the World's run it takes part in.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/sim_world.h"

namespace vandro::sim {

inline constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18, kSub = 0x1A;

// CRC-16/XMODEM computed bit by bit (independent of the program's table).
uint16_t crc16(const std::string& data);
uint8_t checksum8(const std::string& data);
// One block frame: SOH, number, complement, 128 bytes (data padded with Ctrl-Z),
// then the checksum or the CRC high byte first; with `size` 1024 the 1K block that
// begins with STX.
std::string xmodemFrame(uint8_t number, const std::string& data, bool crc, size_t size = 128);
// The data as the receiver stores it: padded with Ctrl-Z to whole records.
std::string padToRecords(const std::string& data);
// 11 name and type characters as the batch exchange sends them ("READ    ME ").
std::string fcbName(const std::string& dotted);

// Two CANs in a row are a cancel, as lrzsz takes them; a single CAN is noise.
class CanRow {
public:
    // True at the second CAN in a row.
    bool cancels(uint8_t b) {
        run_ = b == kCan ? run_ + 1 : 0;
        return run_ == 2;
    }

private:
    int run_ = 0;
};

// Sends one file to the program's R command.
class XmodemSender {
public:
    XmodemSender(Remote& remote, const std::string& data);
    // Installs the reactor; called by the constructor, again after another peer.
    void attach();

    // Faults.
    bool checksumOnly = false;     // passes over 'C' requests (an old sender)
    int startRequestsIgnored = 0;  // start requests passed over before the first frame
    // The bytes that go out for a frame (block counted from 1, attempt from 1);
    // return "" to send nothing.
    std::function<std::string(int block, int attempt, const std::string& frame)> alter;
    // Blocks whose first acknowledgement is "missed": the block goes once more.
    std::set<int> repeatAfterAck;
    // Blocks (counted from 1) that go as 1K blocks; the last is padded to 1024.
    std::function<bool(int block)> longBlock;
    Micros replyDelay{0};

    // What happened.
    bool crc = false;
    bool done = false;  // EOT acknowledged
    int cancels = 0;    // cancels heard: two CANs in a row, which end the exchange
    int naks = 0;       // NAKs after the first frame
    std::string startRequests;

    // For the batch sender: the same exchange, driven from outside.
    void begin(uint8_t request);
    bool onByte(uint8_t b);  // false when the byte was not for the file exchange

private:
    void sendRecord();
    Remote& remote_;
    std::string data_;
    enum class State { waitingStart, sending, eotSent, finished } state_ = State::waitingStart;
    int block_ = 0;
    size_t offset_ = 0;  // of the block being sent
    size_t size_ = 0;    // its data bytes
    int attempt_ = 0;
    int ignored_ = 0;
    CanRow canRow_;
};

// Receives one file from the program's S command, in 128-byte and 1K blocks.
class XmodemReceiver {
public:
    explicit XmodemReceiver(Remote& remote);
    void attach();
    // The start signal(s), sent at `startAt` (after the program's first flush).
    void sendStartAt(Micros at, const std::string& signal);

    // The answer to a frame (counted from 1 over all frames received), by whether
    // it was good; default ACK or NAK.
    std::function<std::string(int frame, bool good)> answer;
    // The answer to the n-th EOT; default ACK.
    std::function<std::string(int eot)> eotAnswer;
    Micros replyDelay{0};

    // What happened.
    std::string data;                 // the records accepted, in order
    std::vector<std::string> frames;  // every frame as it arrived
    int goodFrames = 0, badFrames = 0, eots = 0;
    int cancels = 0;    // two CANs in a row outside a frame
    bool done = false;  // an EOT was acknowledged
    bool crc = true;    // from the start signal sent

    // For the batch receiver.
    void reset(bool crcMode);
    void onByte(uint8_t b);

private:
    void frameComplete();
    Remote& remote_;
    std::string frame_;
    int expected_ = 1;
    bool inFrame_ = false;
    CanRow canRow_;
};

// The remote side of "SB": asks for names, takes each file, answers EOT at the end.
class BatchReceiver {
public:
    explicit BatchReceiver(Remote& remote);
    void attach();
    void startAt(Micros at);  // the first name request

    bool crcFiles = true;
    // The answer to a name's SUB (given the right checksum); default the checksum.
    std::function<std::string(int name, uint8_t checksum)> nameAnswer;
    Micros requestDelay = std::chrono::milliseconds(200);

    struct File {
        std::string name;  // the 11 characters as they came
        std::string data;
    };
    std::vector<File> files;
    std::vector<uint8_t> checksums;  // as computed for each name
    int nameErrors = 0;              // 'u' received
    bool ended = false;              // EOT came in place of a name
    int cancels = 0;                 // two CANs in a row

    void onByte(uint8_t b);

private:
    void request();
    Remote& remote_;
    XmodemReceiver file_;
    enum class State { idle, requested, name, answered, file } state_ = State::idle;
    std::string name_;
    CanRow canRow_;
};

// The remote side of "RB": gives names when asked, sends each file, EOT at the end.
class BatchSender {
public:
    struct File {
        std::string name;  // the bytes sent as the name (usually 11, from fcbName)
        std::string data;
    };
    BatchSender(Remote& remote, std::vector<File> files);
    void attach();

    // Bytes slipped in before each name byte (e.g. ACK or '.'), by name byte index.
    std::function<std::string(int file, int index)> extraBeforeByte;
    // Each file's 1K blocks, as XmodemSender::longBlock.
    std::function<bool(int block)> longBlock;
    // Sees every byte the program sends, before the sender acts on it.
    std::function<void(uint8_t)> observe;

    // What happened.
    int filesSent = 0;
    int checksumMismatches = 0;
    bool ended = false;  // EOT sent in place of a name and the program went on
    int cancels = 0;     // two CANs in a row, which end the exchange
    std::vector<uint8_t> checksumsSeen;

    void onByte(uint8_t b);

private:
    void sendNameByte();
    void giveUpAfterThirdRefusal();
    Remote& remote_;
    std::vector<File> files_;
    int file_ = 0;
    int index_ = 0;
    int rejections_ = 0;
    std::unique_ptr<XmodemSender> sender_;
    enum class State {
        waitingRequest,
        naming,
        waitingChecksum,
        waitingStart,
        file,
        finished
    } state_ = State::waitingRequest;
    CanRow canRow_;
};

}  // namespace vandro::sim
