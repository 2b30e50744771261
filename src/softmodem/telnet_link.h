// The telnet side of a built-in modem call, over libtelnet's parser and its RFC 1143
// option negotiation.
//
// We offer and accept BINARY and SUPPRESS-GO-AHEAD in both directions and let the
// server ECHO; every other option is refused, and sub-negotiations are skipped, one
// too long for libtelnet's buffer too: none of its bytes ever reaches the program. A
// data byte 0xFF travels as IAC IAC both ways whatever was agreed. Where BINARY is
// in force the bytes are otherwise unchanged, so an XMODEM transfer stays 8-bit
// clean. Where it is not (many servers refuse it), the network virtual terminal's
// end-of-line rule holds in that direction: a CR alone travels as CR NUL, so the
// NUL after a CR from the server is dropped (CR LF stays as it came) and a CR from
// the program goes out followed by NUL.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

struct telnet_t;
union telnet_event_t;

namespace vandro::softmodem {

using ModemBytes = std::deque<uint8_t>;

class TelnetLink {
public:
    TelnetLink();
    ~TelnetLink();
    TelnetLink(const TelnetLink&) = delete;
    TelnetLink& operator=(const TelnetLink&) = delete;

    // The opening offers, queued for the network.
    void start(ModemBytes& network);
    // Bytes from the network: their data go to `program`, our answers to `network`.
    void receive(const uint8_t* data, size_t size, ModemBytes& program, ModemBytes& network);
    // Bytes from the program, escaped for the network.
    void send(const uint8_t* data, size_t size, ModemBytes& network);

    // The parser met something it cannot go on from (the call should end).
    bool failed() const { return failed_; }
    // True once, after the first sub-negotiation dropped for its length.
    bool takeDroppedNotice();
    // An option in force on our side (we WILL) or on the server's (it WILL).
    bool localEnabled(uint8_t option) const { return local_[option]; }
    bool remoteEnabled(uint8_t option) const { return remote_[option]; }

private:
    static void onEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void handle(const telnet_event_t& event);
    void deliver(const char* data, size_t size);

    telnet_t* telnet_ = nullptr;
    ModemBytes* program_ = nullptr;
    ModemBytes* network_ = nullptr;
    std::array<bool, 256> local_{};
    std::array<bool, 256> remote_{};
    bool failed_ = false;
    // Inside a sub-negotiation that libtelnet gave up for its length: the rest of it,
    // up to its IAC SE, comes as data and is dropped.
    bool skippingLongSubnegotiation_ = false;
    bool droppedOne_ = false;
    bool droppedNoticeTaken_ = false;
    // The last data byte from the server was a CR (its NUL may come in the next piece).
    bool afterCr_ = false;
};

}  // namespace vandro::softmodem
