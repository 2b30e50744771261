// Helpers for the built-in modem's tests: a clock that moves only when told, a TCP
// peer on 127.0.0.1, and driving the modem the way the host's waits would.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "sim/hand_clock.h"
#include "softmodem/modem_book.h"
#include "softmodem/soft_modem.h"
#include "sim/line_look.h"

namespace vandro::softmodem {

using namespace std::chrono_literals;

using FakeClock = test::HandClock;

inline void type(SoftModem& modem, std::string_view text) {
    for (char c : text) test::writeByte(modem, static_cast<uint8_t>(c));
    modem.flush();
}

// Everything the modem has for the program right now.
inline std::string output(SoftModem& modem) {
    std::string out;
    while (test::lookForBytes(modem)) out.push_back(static_cast<char>(test::readByte(modem)));
    return out;
}

// One round of the host's wait: sleep (really, briefly) on the modem's descriptor,
// then let it do its socket and timed work.
inline void serviceOnce(SoftModem& modem, int waitMs = 20) {
    pollfd p{modem.pollFd(), POLLIN, 0};
    ::poll(&p, 1, waitMs);
    modem.service();
}

// Moves the fake clock in steps, servicing the modem, until it has output for the
// program (or a bound on the steps is reached). Returns the output.
inline std::string awaitOutput(SoftModem& modem, FakeClock& clock, Micros step = 100ms, int steps = 400) {
    for (int i = 0; i < steps; ++i) {
        serviceOnce(modem, 5);
        if (test::lookForBytes(modem)) return output(modem);
        clock.advance(step);
    }
    return output(modem);
}

inline bool waitReadable(int fd, int timeoutMs = 2000) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// A socket bound to 127.0.0.1 on a port of the kernel's choosing; listening or not.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening, int backlog = 4) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (listening) {
            EXPECT_EQ(::listen(fd_, backlog), 0);
        }
    }
    ~LoopbackPort() {
        if (peer_ >= 0) ::close(peer_);
        ::close(fd_);
    }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    uint16_t port() const { return port_; }
    int fd() const { return fd_; }

    // Accepts the modem's connection (waiting at most two seconds).
    bool accept() {
        if (!waitReadable(fd_)) return false;
        peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }
    int peer() const { return peer_; }
    void send(std::string_view bytes) {
        ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    // Whatever arrives within a short while, or "" once the modem has closed.
    std::string receive(size_t atLeast = 1) {
        std::string got;
        char buffer[4096];
        while (got.size() < atLeast && waitReadable(peer_)) {
            ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // True when the modem has hung up (the peer reads the end of the stream).
    bool closedByModem() {
        char buffer[64];
        while (waitReadable(peer_)) {
            ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
        return false;
    }
    void closePeer() {
        ::close(peer_);
        peer_ = -1;
    }

private:
    int fd_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
};

inline ModemBook bookOf(const std::string& text) {
    Result<ModemBook> book = parseModemBook(text);
    EXPECT_TRUE(book.ok()) << book.error();
    return book.ok() ? std::move(book).value() : ModemBook{};
}

}  // namespace vandro::softmodem
