// The built-in modem's remote side: a call to a TCP peer on 127.0.0.1 (telnet or
// raw, chosen by the first byte) whose bytes the input writes, beside the program's
// own bytes, the clock (the +++ escape's guard times), DTR and the peer hanging up.
// Odd second byte: the telnet layer alone, fed the remote's bytes in chunks with the
// program's bytes between them. Every byte the modem hands the program is read, and
// every byte it sends the peer is drained, as a running program and peer would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "loopback_guard.h"
#include "softmodem/modem_book.h"
#include "softmodem/soft_modem.h"
#include "softmodem/telnet_link.h"
#include "sim/hand_clock.h"
#include "sim/line_look.h"

namespace {

using namespace vandro;
using namespace vandro::softmodem;
using namespace std::chrono_literals;

struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener() {
        std::signal(SIGPIPE, SIG_IGN);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
            std::abort();
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        fuzz::allowLoopbackPort(port);
    }
    // Takes a waiting connection (up to `waitMs`), or -1.
    int take(int waitMs) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1) return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    // Calls left over from an earlier input (a redial the input made).
    void dropWaiting() const {
        for (int peer; (peer = take(0)) >= 0;) ::close(peer);
    }
};

const Listener& listener() {
    static const Listener l;
    return l;
}

void drainPeer(int peer) {
    char buffer[4096];
    while (peer >= 0 && ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

void settle(SoftModem& modem, int peer) {
    for (int round = 0; round < 3; ++round) {
        pollfd p{modem.pollFd(), POLLIN, 0};
        ::poll(&p, 1, 0);
        modem.service();
        while (test::lookForBytes(modem)) (void)test::readByte(modem);
        drainPeer(peer);
    }
}

void call(fuzz::Input& in, bool telnet) {
    const Listener& l = listener();
    l.dropWaiting();
    test::HandClock clock;
    Result<ModemBook> book =
        parseModemBook("1 127.0.0.1:" + std::to_string(l.port) + (telnet ? " telnet\n" : " raw\n"));
    if (!book) std::abort();
    SoftModem modem(clock, std::move(book).value());
    for (char c : std::string("ATD1\r")) test::writeByte(modem, static_cast<uint8_t>(c));
    modem.flush();
    int peer = l.take(2000);
    if (peer < 0) std::abort();  // the dial never reached the peer
    for (int i = 0; i < 50 && modem.state() != SoftModem::State::online; ++i) {
        clock.advance(100ms);
        settle(modem, peer);
    }
    if (modem.state() != SoftModem::State::online) std::abort();
    while (!in.empty()) {
        const uint8_t op = in.byte();
        switch (op & 7) {
            case 0:
            case 1:
            case 2: {  // the peer sends
                const std::string bytes = in.counted();
                if (peer >= 0) (void)::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                break;
            }
            case 3:
            case 4: {  // the program sends
                for (char c : in.counted()) test::writeByte(modem, static_cast<uint8_t>(c));
                modem.flush();
                break;
            }
            case 5: clock.advance(fuzz::pause(op >> 3)); break;
            case 6: modem.setModemControl(op & 0x80, true); break;
            default:
                if (peer >= 0) ::close(peer);
                peer = -1;
        }
        settle(modem, peer);
    }
    if (peer >= 0) ::close(peer);
}

void telnetAlone(fuzz::Input& in) {
    TelnetLink link;
    ModemBytes program, network;
    link.start(network);
    while (!in.empty() && !link.failed()) {
        const uint8_t op = in.byte();
        const std::string bytes = in.counted();
        const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
        if (op & 1)
            link.send(raw, bytes.size(), network);
        else
            link.receive(raw, bytes.size(), program, network);
        program.clear();
        network.clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t mode = in.byte();
    if (mode & 2)
        telnetAlone(in);
    else
        call(in, mode & 1);
    return 0;
}
