// The telnet side of a built-in modem call, over libtelnet's parser and its RFC 1143
// option negotiation.
//
// We offer and accept BINARY and SUPPRESS-GO-AHEAD in both directions and let the
// server ECHO. When the server asks, and only then, we tell it the user's terminal:
// its type (TERMINAL-TYPE, the same name each time it asks) and its window size
// (NAWS, again whenever the console's window changes); a type or size we do not
// know is refused. Every other option is refused, and sub-negotiations are skipped, one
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
#include <string>
#include <vector>

struct telnet_t;
struct telnet_telopt_t;
union telnet_event_t;

namespace vandro::softmodem {

using ModemBytes = std::deque<uint8_t>;

// A terminal's window in character cells; 0 where it is not known.
struct TerminalWindow {
    uint16_t columns = 0;
    uint16_t rows = 0;

    bool known() const { return columns != 0 && rows != 0; }
    bool operator==(const TerminalWindow&) const = default;
};

// What a telnet server may ask about the user's terminal.
struct TerminalDescription {
    std::string type;  // empty: not told
    TerminalWindow window;
};

// The terminal type to give a server: ANSI for the classic 7-bit terminal, which
// shows ANSI sequences as such; with an 8-bit terminal the console's own type
// (`term`, $TERM), which then sees every byte, or none when that is not a plain
// name a server can take (printable ASCII, at most 40 characters).
std::string telnetTerminalType(bool eightBit, const char* term);

// The window of the terminal on `fd` (TIOCGWINSZ); unknown when it is none.
TerminalWindow windowOf(int fd);

class TelnetLink {
public:
    explicit TelnetLink(TerminalDescription terminal = {});
    ~TelnetLink();
    TelnetLink(const TelnetLink&) = delete;
    TelnetLink& operator=(const TelnetLink&) = delete;

    // The opening offers, queued for the network.
    void start(ModemBytes& network);
    // Bytes from the network: their data go to `program`, our answers to `network`.
    void receive(const uint8_t* data, size_t size, ModemBytes& program, ModemBytes& network);
    // Bytes from the program, escaped for the network.
    void send(const uint8_t* data, size_t size, ModemBytes& network);
    // The console's window changed: a server that asked for the size hears of it.
    void setWindow(TerminalWindow window, ModemBytes& network);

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
    void sendWindow();

    TerminalDescription terminal_;
    // libtelnet keeps a pointer to the table: it lives as long as the parser.
    std::vector<telnet_telopt_t> options_;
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
