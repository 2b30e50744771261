#include "softmodem/telnet_link.h"

#include <libtelnet.h>

#include <cstring>
#include <new>
#include <vector>

namespace vandro::softmodem {

namespace {

// What we agree to when asked: the option table of libtelnet's RFC 1143 engine, which
// answers everything not listed with a refusal and never repeats itself.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

constexpr char kCr = '\r';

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

TelnetLink::TelnetLink() {
    telnet_ = telnet_init(kOptions, &TelnetLink::onEvent, 0, this);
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
// engine has already answered; sub-negotiations and commands need nothing, but the
// end of one that was too long.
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
        case TELNET_EV_DO: local_[event.neg.telopt] = true; break;
        case TELNET_EV_DONT: local_[event.neg.telopt] = false; break;
        case TELNET_EV_ERROR: failed_ = true; break;
        default: break;
    }
}

}  // namespace vandro::softmodem
