#include "platform/descriptor.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/signals.h"

namespace vandro {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() { return fd_ < 0 || ::close(release()) == 0; }

namespace {

// The descriptor can take more, or the time allowed has passed: false with errno set
// when it never could. Once an end is asked for, a descriptor that takes nothing is
// given up soon, as every wait of the program does.
bool awaitRoom(int fd, Micros stall) {
    pollfd watch{fd, POLLOUT, 0};
    for (;;) {
        const Micros limit = endingSignal() != 0 ? std::min(stall, kEndingGrace) : stall;
        const int ready = pollWithSignals(&watch, 1, limit);
        if (ready > 0) return true;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) return false;
    }
}

}  // namespace

WriteResult writeAll(int fd, const void* data, size_t size, Micros stall) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    WriteResult result;
    while (result.written < size) {
        const ssize_t n = ::write(fd, bytes + result.written, size - result.written);
        if (n > 0) {
            result.written += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!awaitRoom(fd, stall)) {
                result.error = errno;
                return result;
            }
        } else {
            // A write of nothing with no error would never end: report it as no room.
            result.error = n == 0 ? ENOSPC : errno;
            return result;
        }
    }
    return result;
}

}  // namespace vandro
