// What the ZMODEM tests add to the port fixture: a port whose receive with a deadline
// already reached still hands over what has arrived (a streaming sender looks at the
// reverse channel that way between subpackets), with an optional fault on the bytes
// it receives, and two engines run against each other on a socket pair.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "port_fixture.h"
#include "protocol/zmodem_receive.h"
#include "protocol/zmodem_send.h"

namespace vandro::protocol::test {

class LookingPort final : public Port {
public:
    explicit LookingPort(int fd) : fd_(fd) { fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK); }
    ~LookingPort() override {
        if (fd_ >= 0) close(fd_);
    }
    LookingPort(const LookingPort&) = delete;
    LookingPort& operator=(const LookingPort&) = delete;

    size_t receive(uint8_t* into, size_t most, Micros deadline) override {
        for (;;) {
            if (interruption() != Interruption::none) return 0;
            const Micros left = deadline - now();
            const auto ms =
                left <= Micros::zero() ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
            pollfd watch{fd_, POLLIN, 0};
            const int ready = poll(&watch, 1, static_cast<int>(std::min<long long>(ms, 50)));
            if (ready > 0) {
                const ssize_t n = ::read(fd_, into, most);
                if (n <= 0) {
                    // The far end is gone (a pty whose peer exited): nothing more comes.
                    if (ms > 0) usleep(1000);
                    return 0;
                }
                auto count = static_cast<size_t>(n);
                if (fault) fault(into, count);
                if (count > 0) return count;
            }
            if (ms == 0) return 0;
        }
    }
    void send(const uint8_t* bytes, size_t count) override {
        sends += 1;
        while (count > 0) {
            const ssize_t n = ::write(fd_, bytes, count);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                // A pty whose far end has gone takes no more and never says so but by
                // hanging up.
                pollfd watch{fd_, POLLOUT, 0};
                if (poll(&watch, 1, 50) > 0 && (watch.revents & (POLLHUP | POLLERR))) return;
                if (interruption() != Interruption::none) return;
                continue;
            }
            if (n <= 0) return;
            bytes += n;
            count -= static_cast<size_t>(n);
        }
    }
    void flush() override {}
    void purge() override {
        uint8_t scrap[4096];
        for (;;) {
            pollfd watch{fd_, POLLIN, 0};
            if (poll(&watch, 1, 0) <= 0 || ::read(fd_, scrap, sizeof scrap) <= 0) return;
        }
    }
    Micros now() override {
        return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now().time_since_epoch());
    }
    Interruption interruption() override { return interrupt.load(); }

    std::atomic<Interruption> interrupt{Interruption::none};
    // Changes what arrives: bytes may be altered, and `count` lowered to drop some.
    std::function<void(uint8_t* bytes, size_t& count)> fault;
    uint64_t sends = 0;

private:
    int fd_;
};

// Seeded line noise: now and then a bit flipped or a byte lost.
inline std::function<void(uint8_t*, size_t&)> seededNoise(uint32_t seed, unsigned oneIn) {
    auto random = std::make_shared<std::mt19937>(seed);
    return [random, oneIn](uint8_t* bytes, size_t& count) {
        size_t kept = 0;
        for (size_t i = 0; i < count; ++i) {
            const unsigned roll = (*random)() % oneIn;
            if (roll == 0) continue;  // lost
            uint8_t byte = bytes[i];
            if (roll == 1) byte ^= static_cast<uint8_t>(1u << ((*random)() % 8));
            bytes[kept++] = byte;
        }
        count = kept;
    };
}

// A file of `size` bytes that differ from their neighbours.
inline std::string patterned(size_t size, uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    return data;
}

struct SessionResult {
    Outcome sent = Outcome::completed;
    Outcome received = Outcome::completed;
    std::vector<std::string> senderNotices, receiverNotices;
};

// One engine sends `source` to the other, each on its own end of a socket pair; the
// hooks may change either port before the run (faults, interruptions).
inline SessionResult runSession(MemorySource& source, MemorySink& sink, const ZmodemSendOptions& sendOptions,
                                const ZmodemReceiveOptions& receiveOptions,
                                const std::function<void(LookingPort& sender, LookingPort& receiver)>& prepare = {}) {
    auto [a, b] = socketPair();
    LookingPort senderPort(a), receiverPort(b);
    if (prepare) prepare(senderPort, receiverPort);
    RecordingView senderView, receiverView;
    SessionResult result;
    std::thread receiver([&] { result.received = zmodemReceive(receiverPort, sink, receiverView, receiveOptions); });
    result.sent = zmodemSend(senderPort, source, senderView, sendOptions);
    receiver.join();
    result.senderNotices = senderView.notices;
    result.receiverNotices = receiverView.notices;
    return result;
}

}  // namespace vandro::protocol::test
