/*
 * Carries bytes between two descriptors on a background thread and can damage them on the way. The
 * constructor opens a stop pipe and starts the thread; its loop polls both ends and the pipe,
 * passes each chunk through the filter for its direction and writes the result to the opposite
 * end. The destructor wakes the loop through the pipe and waits for it. noisyLine builds such a
 * filter, whose generator and burst count live on between chunks. Both directions share one
 * thread, so a stall in one holds up the other.
 */
#include "e2e/transfer_relay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <stdexcept>

#include "platform/descriptor.h"

namespace vandro::e2e {

namespace {

// A side that takes nothing for this long is stuck: what it would not take is dropped
// and the test finds out by what is missing.
constexpr Micros kWriteStall = std::chrono::seconds(30);

}  // namespace

// The descriptors are borrowed: only the pipe is closed here. The thread starts last, when
// everything run() uses is in place.
LineBridge::LineBridge(int a, int b, ByteFilter aToB, ByteFilter bToA)
    : a_(a), b_(b), aToB_(std::move(aToB)), bToA_(std::move(bToA)) {
    if (pipe(stop_) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { run(); });
}

LineBridge::~LineBridge() {
    const char stop = 1;
    (void)::write(stop_[1], &stop, 1);
    // Joining comes before closing, so the loop never polls a closed pipe. It may have to finish a
    // chunk first.
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
}

void LineBridge::run() {
    char buf[8192];
    bool open[2] = {true, true};
    for (;;) {
        // poll skips a negative descriptor, which is how a finished side is ignored. The array is
        // rebuilt on every pass, so revents starts at zero.
        pollfd fds[3] = {{open[0] ? a_ : -1, POLLIN, 0}, {open[1] ? b_ : -1, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 3, 200) < 0 && errno != EINTR) return;
        if (fds[2].revents) return;
        for (int side = 0; side < 2; ++side) {
            if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(side == 0 ? a_ : b_, buf, sizeof buf);
            if (n > 0) {
                const std::string chunk(buf, static_cast<size_t>(n));
                const ByteFilter& filter = side == 0 ? aToB_ : bToA_;
                static_cast<void>(writeAll(side == 0 ? b_ : a_, filter ? filter(chunk) : chunk, kWriteStall));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // That side is gone for good: stop watching it rather than spin.
                open[side] = false;
            }
        }
    }
}

ByteFilter noisyLine(unsigned seed, NoiseRates rates, std::shared_ptr<NoiseStats> stats) {
    // A std::function can be copied; through the shared pointers its copies continue one random
    // sequence and one burst.
    auto rng = std::make_shared<std::mt19937>(seed);
    auto burstLeft = std::make_shared<int>(0);
    if (!stats) stats = std::make_shared<NoiseStats>();
    return [rng, rates, stats, burstLeft](const std::string& in) {
        static constexpr char kProtocolBytes[] = {0x01, 0x04, 0x06, 0x15, 0x18, 'C'};
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        const auto happens = [&](double rate) { return rate > 0 && chance(*rng) < rate; };
        std::string out;
        out.reserve(in.size() + 4);
        for (char c : in) {
            // A burst can outlast its chunk: the count carries over to the next call.
            if (*burstLeft > 0) {
                --*burstLeft;
                continue;
            }
            if (happens(rates.stall)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50 + (*rng)() % 1451));
                ++stats->faults;
            }
            if (happens(rates.burst)) {
                *burstLeft = static_cast<int>((*rng)() % 64);
                ++stats->faults;
                continue;
            }
            // Insertion comes before the drop test, so both together replace a byte and keep the
            // length.
            if (chance(*rng) < rates.insert) {
                out.push_back(static_cast<char>((*rng)() & 0xFF));
                ++stats->faults;
            }
            if (happens(rates.protocol)) {
                out.push_back(kProtocolBytes[(*rng)() % sizeof kProtocolBytes]);
                ++stats->faults;
            }
            if (chance(*rng) < rates.drop) {
                ++stats->faults;
                continue;
            }
            if (chance(*rng) < rates.flip) {
                c = static_cast<char>(c ^ (1 << ((*rng)() % 8)));
                ++stats->faults;
            }
            out.push_back(c);
            // Testing this after the flip means a damaged byte is repeated in its damaged form.
            if (happens(rates.duplicate)) {
                out.push_back(c);
                ++stats->faults;
            }
        }
        return out;
    };
}

}  // namespace vandro::e2e
