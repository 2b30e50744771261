#include "platform/real_host.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/signals.h"

namespace vandro {

RealHost::RealHost(ConsoleTty& console, Line& line, Clock& clock)
    : clock_(clock), console_(console), line_(line), pacing_(line.pacing()), inputIsTty_(console.inputIsTty()) {
    console_.enterRaw();
}

RealHost::~RealHost() {
    console_.flush();
    console_.restore();
}

// The break key sends CTL-C to the remote and changes nothing else.
bool RealHost::takeBreak() {
    if (!takeBreakRequest()) return false;
    const uint8_t etx = ETX;
    line_.write(&etx, 1);
    line_.push();
    return true;
}

// A look at the keyboard costs a system call. A loop that looks once per line byte
// (terminal mode, a transfer) would make one per byte on a busy line, so without a
// wait in between only every kCallsPerKeyLook-th call looks. A loop that waits looks
// each time after its wait, so a slow line never delays a key.
bool RealHost::keyReady() {
    bool ready = console_.hasKey();
    if (keyLookDue_ || ++callsSinceKeyLook_ >= kCallsPerKeyLook) {
        keyLookDue_ = false;
        callsSinceKeyLook_ = 0;
        ready = lookAtKeys();
    }
    takeBreak();
    passOnEndRequest();
    return ready;
}

// A look at the keyboard that lets signals in also when there is nothing to read
// (a key waits already, the buffer is full, the input has ended): a loop that never
// takes the key it sees must not hold an ending signal back.
bool RealHost::lookAtKeys() {
    if (console_.hasKey() || console_.inputAtEnd() || !console_.keyRoom()) {
        pollWithSignals(nullptr, 0, Micros(0));
        return console_.hasKey();
    }
    return console_.pollKeys();
}

// Only what is taken in already: the device itself is looked at by the poll below,
// in the same system call that watches the keyboard.
bool RealHost::wantedSourceReady(unsigned sources) {
    if ((sources & kWaitKey) && console_.hasKey()) return true;
    return (sources & kWaitLine) && line_.readable();
}

// A wait for a key shows everything first: the user reads what was written before
// typing. A wait for the line alone gathers console output for up to kConsoleGather.
void RealHost::flushConsoleWhenDue(unsigned sources, Micros now) {
    if (!console_.outputWaiting()) return;
    if (!(sources & kWaitKey) && now < consoleDue_) return;
    console_.flush();
    consoleDue_ = now + kConsoleGather;
}

// An ending signal is handed to the program once per signal, at the first wait
// after it came: the program's exit path then waits like any other code.
void RealHost::passOnEndRequest() {
    const int count = endingSignalCount();
    if (count == endRequestsPassedOn_) return;
    endRequestsPassedOn_ = count;
    throw EndRequested{endingSignal()};
}

// While bytes stream in during a wait for the line alone (a transfer), the wait is
// the line's read itself: one system call where a poll and a read are two. Signals
// and keys are then heard by a poll at least every kReadWaitsPerKeyWatch waits and
// every kKeyWatchInterval, and a key typed during a read that took a while is looked
// for right after it. A read that finds the line quiet hands the waiting to the poll
// until the line speaks again: a quiet line holds keys and signals back once, for
// the read's tenth of a second at most. The read never runs past the deadline,
// unless the caller waits on after it anyway (a slice of a longer wait).
bool RealHost::waitedInRead(unsigned sources, Micros now, Micros deadline, Micros lineTimer) {
    if (pacing_ == nullptr || (sources & ~kWaitSlice) != kWaitLine || lineQuiet_ || lineTimer != kForever ||
        line_.outputWaiting())
        return false;
    if (!(sources & kWaitSlice) && deadline - now < kLongestReadWait) return false;
    if (readWaitsSinceKeyWatch_ >= kReadWaitsPerKeyWatch || now - keysWatchedAt_ >= kKeyWatchInterval) return false;
    ++readWaitsSinceKeyWatch_;
    if (pacing_->waitInRead()) {
        keyLookDue_ = clock_.now() - now >= kSlowReadWait;
        return true;
    }
    lineQuiet_ = true;
    return false;
}

void RealHost::waitUntil(Micros deadline, unsigned sources) {
    keyLookDue_ = true;
    passOnEndRequest();
    if (takeBreak()) return;
    if ((sources & kWaitKey) && pacing_ != nullptr) pacing_->endWaitsInRead();
    for (;;) {
        if (takeWindowChange() && windowChange_) windowChange_();
        const Micros start = clock_.now();
        flushConsoleWhenDue(sources, start);
        // Never a wait for the line here: a line that takes nothing must not make
        // the program deaf to the keyboard and the break key.
        line_.push();
        if (wantedSourceReady(sources)) {
            // A line that is always ready never lets the poll below run: the keyboard
            // and the signals get a look of their own at the poll's pace.
            if (start - keysWatchedAt_ >= kKeyWatchInterval) {
                keysWatchedAt_ = start;
                lookAtKeys();
                takeBreak();
                passOnEndRequest();
            }
            return;
        }
        if (start >= deadline) return;
        const Micros lineTimer = line_.nextTimer();
        if (waitedInRead(sources, start, deadline, lineTimer)) continue;
        Micros wake = std::min(deadline, lineTimer);
        if (console_.outputWaiting()) wake = std::min(wake, consoleDue_);

        // The keyboard is watched in every wait, also one for the line alone: a key
        // typed meanwhile is taken into the key buffer here, so the look at the
        // keyboard after the wait costs nothing.
        pollfd watch[2];
        nfds_t count = 0;
        int keyIndex = -1;
        int lineIndex = -1;
        if (!console_.inputAtEnd() && console_.keyRoom()) {
            keyIndex = static_cast<int>(count);
            watch[count++] = pollfd{console_.inputFd(), POLLIN, 0};
        }
        // Watched even when the caller waits for keys only: the line may have work of
        // its own behind its descriptor. A line offers it only while it can take more.
        // Output still queued wakes the wait when the line can take it again.
        if (const int fd = line_.pollFd(); fd >= 0) {
            lineIndex = static_cast<int>(count);
            watch[count++] = pollfd{fd, static_cast<short>(POLLIN | (line_.outputWaiting() ? POLLOUT : 0)), 0};
        }

        const int ready =
            pollWithSignals(watch, count, wake == kForever ? kForever : std::max(wake - start, Micros(0)));
        if (ready < 0) {
            if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "ppoll");
            takeBreak();
            passOnEndRequest();
            return;
        }
        // The poll let signals in and watched the keyboard (when there is one to watch).
        readWaitsSinceKeyWatch_ = 0;
        keysWatchedAt_ = start;
        if (keyIndex >= 0) {
            keyLookDue_ = false;
            callsSinceKeyLook_ = 0;
        }
        if (keyIndex >= 0 && watch[keyIndex].revents != 0) {
            console_.readKeys();
            // A wait for keys hears at once that none will come; later waits no
            // longer watch the ended input, so they sleep instead of spinning.
            if ((sources & kWaitKey) && console_.inputEnded()) return;
        }
        const bool lineWoke = lineIndex >= 0 && watch[lineIndex].revents != 0;
        if (lineWoke) lineQuiet_ = false;
        if (lineWoke || (lineTimer != kForever && clock_.now() >= lineTimer)) line_.service();
    }
}

void RealHost::notice(const std::string& text) {
    console_.write("\r\n<< ");
    console_.write(text);
    console_.write(" >>\r\n");
}

}  // namespace vandro
