#include "softmodem/telnet_link.h"

#include <libtelnet.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace vandro::softmodem {

namespace {

// What we agree to when asked: the option table of libtelnet's RFC 1143 engine, which
// answers everything not listed with a refusal and never repeats itself. The terminal's
// type and window are agreed to only when we have them to tell.
std::vector<telnet_telopt_t> optionsFor(const TerminalDescription& terminal) {
    std::vector<telnet_telopt_t> options = {
        {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    };
    if (!terminal.type.empty()) options.push_back({TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT});
    if (terminal.window.known()) options.push_back({TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT});
    options.push_back({-1, 0, 0});
    return options;
}

constexpr char kCr = '\r';
constexpr const char* kClassicTerminalType = "ANSI";
// The longest terminal type a server has to take.
constexpr size_t kLongestTerminalType = 40;

// libtelnet gives up a sub-negotiation longer than its buffer with this warning
// (without an error code: the field is left unset), and from then on hands the rest
// of it over as data, then its IAC SE as a command.
bool subnegotiationTooLong(const telnet_event_t& event) {
    return event.error.msg != nullptr && std::strstr(event.error.msg, "subnegotiation buffer size limit") != nullptr;
}

void append(ModemBytes* queue, const char* data, size_t size) {
    if (queue == nullptr) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    queue->insert(queue->end(), bytes, bytes + size);
}

}  // namespace

std::string telnetTerminalType(bool eightBit, const char* term) {
    if (!eightBit) return kClassicTerminalType;
    if (term == nullptr) return "";
    const std::string type(term);
    const bool plain = std::all_of(type.begin(), type.end(), [](char c) { return c > ' ' && c < 0x7F; });
    return plain && type.size() <= kLongestTerminalType ? type : "";
}

TerminalWindow windowOf(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_col, size.ws_row};
}

TelnetLink::TelnetLink(TerminalDescription terminal) : terminal_(std::move(terminal)), options_(optionsFor(terminal_)) {
    telnet_ = telnet_init(options_.data(), &TelnetLink::onEvent, 0, this);
    if (telnet_ == nullptr) throw std::bad_alloc();
}

TelnetLink::~TelnetLink() { telnet_free(telnet_); }

void TelnetLink::start(ModemBytes& network) {
    network_ = &network;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    network_ = nullptr;
}

void TelnetLink::receive(const uint8_t* data, size_t size, ModemBytes& program, ModemBytes& network) {
    program_ = &program;
    network_ = &network;
    telnet_recv(telnet_, reinterpret_cast<const char*>(data), size);
    program_ = nullptr;
    network_ = nullptr;
}

void TelnetLink::send(const uint8_t* data, size_t size, ModemBytes& network) {
    network_ = &network;
    const auto* bytes = reinterpret_cast<const char*>(data);
    if (localEnabled(TELNET_TELOPT_BINARY)) {
        telnet_send(telnet_, bytes, size);
    } else {
        // libtelnet's own CR NUL translation is only for formatted text, which
        // cannot carry a NUL; the bytes are translated here and then escaped.
        std::vector<char> nvt;
        nvt.reserve(size + 8);
        for (size_t i = 0; i < size; ++i) {
            nvt.push_back(bytes[i]);
            if (bytes[i] == kCr) nvt.push_back('\0');
        }
        telnet_send(telnet_, nvt.data(), nvt.size());
    }
    network_ = nullptr;
}

void TelnetLink::setWindow(TerminalWindow window, ModemBytes& network) {
    terminal_.window = window;
    if (!localEnabled(TELNET_TELOPT_NAWS)) return;
    network_ = &network;
    sendWindow();
    network_ = nullptr;
}

// Width and height as two 16-bit numbers each, high byte first; a window we no
// longer know is not told.
void TelnetLink::sendWindow() {
    const TerminalWindow& window = terminal_.window;
    if (!window.known()) return;
    const char size[] = {
        static_cast<char>(window.columns >> 8),
        static_cast<char>(window.columns & 0xFF),
        static_cast<char>(window.rows >> 8),
        static_cast<char>(window.rows & 0xFF),
    };
    telnet_subnegotiation(telnet_, TELNET_TELOPT_NAWS, size, sizeof size);
}

// Data from the server to the program: unchanged under BINARY, else with the NUL
// of each CR NUL dropped.
void TelnetLink::deliver(const char* data, size_t size) {
    if (program_ == nullptr) return;
    if (remoteEnabled(TELNET_TELOPT_BINARY)) {
        append(program_, data, size);
        afterCr_ = false;
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        const bool dropped = afterCr_ && data[i] == '\0';
        afterCr_ = data[i] == kCr;
        if (!dropped) program_->push_back(static_cast<uint8_t>(data[i]));
    }
}

void TelnetLink::onEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetLink*>(self)->handle(*event);
}

bool TelnetLink::takeDroppedNotice() {
    if (!droppedOne_ || droppedNoticeTaken_) return false;
    droppedNoticeTaken_ = true;
    return true;
}

// libtelnet reports WILL/WONT/DO/DONT when an option's state changes, after its
// engine has already answered; the window follows our WILL NAWS at once, and the
// type answers each request for it. Other sub-negotiations and commands need
// nothing, but the end of one that was too long.
void TelnetLink::handle(const telnet_event_t& event) {
    switch (event.type) {
        case TELNET_EV_DATA:
            if (!skippingLongSubnegotiation_) deliver(event.data.buffer, event.data.size);
            break;
        case TELNET_EV_WARNING:
            if (subnegotiationTooLong(event)) skippingLongSubnegotiation_ = droppedOne_ = true;
            break;
        case TELNET_EV_IAC:
            if (event.iac.cmd == TELNET_SE) skippingLongSubnegotiation_ = false;
            break;
        case TELNET_EV_SUBNEGOTIATION: skippingLongSubnegotiation_ = false; break;
        case TELNET_EV_SEND: append(network_, event.data.buffer, event.data.size); break;
        case TELNET_EV_WILL: remote_[event.neg.telopt] = true; break;
        case TELNET_EV_WONT: remote_[event.neg.telopt] = false; break;
        case TELNET_EV_DO:
            local_[event.neg.telopt] = true;
            if (event.neg.telopt == TELNET_TELOPT_NAWS) sendWindow();
            break;
        case TELNET_EV_TTYPE:
            if (event.ttype.cmd == TELNET_TTYPE_SEND && localEnabled(TELNET_TELOPT_TTYPE))
                telnet_ttype_is(telnet_, terminal_.type.c_str());
            break;
        case TELNET_EV_DONT: local_[event.neg.telopt] = false; break;
        case TELNET_EV_ERROR: failed_ = true; break;
        default: break;
    }
}

}  // namespace vandro::softmodem
