#include "platform/real_host.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/signals.h"

namespace vandro {

RealHost::RealHost(ConsoleTty& console, Line& line) : console_(console), line_(line) { console_.enterRaw(); }

RealHost::~RealHost() {
    console_.flush();
    console_.restore();
}

// The break key sends CTL-C to the remote and changes nothing else.
bool RealHost::takeBreak() {
    if (!takeBreakRequest()) return false;
    line_.write(ETX);
    line_.flush();
    return true;
}

// A look at the keyboard costs a system call. A loop that looks once per line byte
// (terminal mode, a transfer) would make one per byte on a busy line, so without a
// wait in between only every kCallsPerKeyLook-th call looks. A loop that waits looks
// each time after its wait, so a slow line never delays a key.
bool RealHost::keyReady() {
    bool ready = console_.hasKey();
    if (!ready && (keyLookDue_ || ++callsSinceKeyLook_ >= kCallsPerKeyLook)) {
        keyLookDue_ = false;
        callsSinceKeyLook_ = 0;
        ready = console_.pollKeys();
    }
    takeBreak();
    return ready;
}

bool RealHost::wantedSourceReady(unsigned sources) {
    if ((sources & kWaitKey) && console_.hasKey()) return true;
    return (sources & kWaitLine) && line_.readable();
}

void RealHost::waitUntil(Micros deadline, unsigned sources) {
    keyLookDue_ = true;
    if (takeBreak()) return;
    for (;;) {
        console_.flush();
        line_.flush();
        if (wantedSourceReady(sources)) return;
        const Micros start = clock_.now();
        if (start >= deadline) return;
        const Micros lineTimer = line_.nextTimer();
        const Micros wake = std::min(deadline, lineTimer);

        pollfd watch[2];
        nfds_t count = 0;
        int keyIndex = -1;
        int lineIndex = -1;
        if ((sources & kWaitKey) && !console_.inputEnded()) {
            keyIndex = static_cast<int>(count);
            watch[count++] = pollfd{console_.inputFd(), POLLIN, 0};
        }
        // Watched even when the caller waits for keys only: the line may have work of
        // its own behind its descriptor. A line offers it only while it can take more.
        if (const int fd = line_.pollFd(); fd >= 0) {
            lineIndex = static_cast<int>(count);
            watch[count++] = pollfd{fd, POLLIN, 0};
        }

        const int ready = pollWithSignals(watch, count, wake == kForever ? kForever : wake - start);
        if (ready < 0) {
            if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "ppoll");
            takeBreak();
            return;
        }
        if (keyIndex >= 0 && watch[keyIndex].revents != 0) {
            console_.readKeys();
            // A wait for keys hears at once that none will come; later waits no
            // longer watch the ended input, so they sleep instead of spinning.
            if (console_.inputEnded()) return;
        }
        const bool lineWoke = lineIndex >= 0 && watch[lineIndex].revents != 0;
        if (lineWoke || (lineTimer != kForever && clock_.now() >= lineTimer)) line_.service();
    }
}

void RealHost::notice(const std::string& text) {
    console_.write("\r\n<< ");
    console_.write(text);
    console_.write(" >>\r\n");
}

}  // namespace vandro
