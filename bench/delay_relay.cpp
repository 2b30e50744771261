// delay_relay: two pty pairs joined with a fixed delay each way, as a long line or a
// far host shows it: every chunk read is passed on whole, in order, when its time has
// come (read time + the delay), with no bandwidth limit unless a pace is given; then
// each direction sends at most that many bytes a second, each byte delivered when its
// frame would have ended (the delay still on top). Prints the two line devices (one a
// line) for the programs at either end, relays until stdin closes or a signal ends it,
// then prints the bytes it passed each way. Poll-driven: it sleeps until a chunk is due,
// a program writes, or a full line drains.
//
//   delay_relay MS [BYTES_PER_SECOND]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>

#include "relay_pty.h"

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

// What a direction holds before it stops reading its source, so that a peer faster
// than the line waits on the pty's own buffer instead of growing ours. Unpaced, only
// the delay holds bytes back. Paced, the line takes what a serial port's transmit
// buffer holds beyond the bytes on the way: a sender that could run far ahead of the
// line would finish its writes long before its data arrives and time out waiting for
// the answer, as it never does on a real port.
constexpr size_t kMaxQueuedUnpaced = size_t{4} << 20;
constexpr size_t kTransmitBuffer = 4096;
constexpr size_t kReadSize = 65536;
// A paced direction wakes no more often than this and then passes every byte whose
// frame has ended: a byte comes at most this much late, and the relay does not spin.
constexpr Nanos kPaceTick = std::chrono::milliseconds(1);

struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

// One way through the relay: what was read from `from`, queued until it may go to `to`.
class Direction {
public:
    Direction(int from, int to, Nanos delay, Nanos byteTime)
        : from_(from), to_(to), delay_(delay), byteTime_(byteTime), maxQueued_(queueLimit(delay, byteTime)) {}

    int from() const { return from_; }
    int to() const { return to_; }
    bool wantsInput() const { return queued_ < maxQueued_; }
    bool blocked() const { return blocked_; }
    unsigned long long passed() const { return passed_; }

    void readSource(Clock::time_point now) {
        char buffer[kReadSize];
        const ssize_t n = ::read(from_, buffer, std::min(sizeof buffer, maxQueued_ - queued_));
        if (n <= 0) return;
        queue_.push_back({now + delay_, std::string(buffer, static_cast<size_t>(n))});
        queued_ += static_cast<size_t>(n);
    }

    // Passes on what is due; a full destination waits for room.
    void writeDue(Clock::time_point now) {
        blocked_ = false;
        while (!queue_.empty() && queue_.front().due <= now) {
            Chunk& head = queue_.front();
            const size_t allowed = std::min(head.bytes.size() - sent_, deliverable(head, now));
            if (allowed == 0) return;
            const ssize_t n = ::write(to_, head.bytes.data() + sent_, allowed);
            if (n < 0) {
                blocked_ = errno == EAGAIN;
                return;
            }
            account(head, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < allowed) {
                blocked_ = true;
                return;
            }
        }
    }

    // When this direction next has a byte to pass, if it holds any.
    std::optional<Clock::time_point> nextDue() const {
        if (queue_.empty()) return std::nullopt;
        const Chunk& head = queue_.front();
        if (byteTime_.count() == 0) return head.due;
        return std::max(head.due, lineFree_) + std::max(byteTime_, kPaceTick);
    }

private:
    static size_t queueLimit(Nanos delay, Nanos byteTime) {
        if (byteTime.count() == 0) return kMaxQueuedUnpaced;
        return kTransmitBuffer + static_cast<size_t>(delay / byteTime);
    }

    // Paced: the bytes whose frames have ended by now, the first starting when the
    // chunk is due or the line is free, whichever is later.
    size_t deliverable(const Chunk& head, Clock::time_point now) {
        if (byteTime_.count() == 0) return head.bytes.size();
        if (lineFree_ < head.due) lineFree_ = head.due;
        if (now < lineFree_) return 0;
        return static_cast<size_t>((now - lineFree_) / byteTime_);
    }

    void account(Chunk& head, size_t n) {
        sent_ += n;
        passed_ += n;
        queued_ -= n;
        lineFree_ += byteTime_ * static_cast<long>(n);
        if (sent_ == head.bytes.size()) {
            queue_.pop_front();
            sent_ = 0;
        }
    }

    int from_, to_;
    Nanos delay_, byteTime_;
    size_t maxQueued_;
    std::deque<Chunk> queue_;
    size_t sent_ = 0, queued_ = 0;
    Clock::time_point lineFree_{};
    bool blocked_ = false;
    unsigned long long passed_ = 0;
};

volatile std::sig_atomic_t stopped = 0;
void stop(int) { stopped = 1; }

timespec untilNext(const Direction& a, const Direction& b, Clock::time_point now) {
    std::optional<Clock::time_point> next;
    for (const Direction* d : {&a, &b}) {
        const auto due = d->nextDue();
        if (due && !d->blocked() && (!next || *due < *next)) next = due;
    }
    // With nothing due, a wake now and then only to notice a signal.
    const Nanos wait = next ? std::max(Nanos(0), *next - now) : Nanos(std::chrono::milliseconds(200));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((wait - seconds).count())};
}

// The descriptors to wait on: the sources with room, the blocked destinations, stdin.
int fillPoll(pollfd (&fds)[5], const Direction& a, const Direction& b) {
    int n = 0;
    fds[n++] = {0, POLLIN, 0};
    for (const Direction* d : {&a, &b}) {
        if (d->wantsInput()) fds[n++] = {d->from(), POLLIN, 0};
        if (d->blocked()) fds[n++] = {d->to(), POLLOUT, 0};
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: delay_relay MS [BYTES_PER_SECOND]\n");
        return 2;
    }
    const double ms = std::strtod(argv[1], nullptr);
    const double rate = argc == 3 ? std::strtod(argv[2], nullptr) : 0;
    if (!(ms >= 0) || !(rate >= 0)) {
        std::fprintf(stderr, "delay_relay: the delay and the pace are not negative numbers\n");
        return 2;
    }
    const Nanos delay(static_cast<long long>(ms * 1e6));
    const Nanos byteTime(rate > 0 ? static_cast<long long>(1e9 / rate) : 0);
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    std::signal(SIGPIPE, SIG_IGN);
    RelayPty a("delay_relay"), b("delay_relay");
    for (const RelayPty* side : {&a, &b}) fcntl(side->master, F_SETFL, fcntl(side->master, F_GETFL) | O_NONBLOCK);
    std::printf("%s\n%s\n", a.name.c_str(), b.name.c_str());
    std::fflush(stdout);
    Direction forward(a.master, b.master, delay, byteTime), back(b.master, a.master, delay, byteTime);
    while (!stopped) {
        pollfd fds[5];
        const int count = fillPoll(fds, forward, back);
        const timespec wait = untilNext(forward, back, Clock::now());
        if (::ppoll(fds, static_cast<nfds_t>(count), &wait, nullptr) < 0 && errno != EINTR) break;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char c;
            if (::read(0, &c, 1) <= 0) break;
        }
        const auto now = Clock::now();
        for (int i = 1; i < count; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            (fds[i].fd == forward.from() ? forward : back).readSource(now);
        }
        forward.writeDue(Clock::now());
        back.writeDue(Clock::now());
    }
    std::printf("passed %llu %llu\n", forward.passed(), back.passed());
    return 0;
}
