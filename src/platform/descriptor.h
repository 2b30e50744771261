// Descriptors the program owns, and writes that finish.
//
// A UniqueFd closes its descriptor when it goes, so no way out of a function (an early
// return, a failed step) leaves one open; it is held only where the descriptor is
// ours, never around one the program borrows (the console's 0, 1 and 2).
//
// writeAll writes a whole block: a write cut short by a signal or taken in part goes
// on where it stopped, and a descriptor that would block is waited for, no longer
// than the caller allows while it takes nothing.
#pragma once
#include <cstddef>
#include <string_view>

#include "platform/clock.h"

namespace vandro {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it; -1 is left behind.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and holds `fd` instead.
    void reset(int fd = -1);
    // Closes now, for a caller to whom a failing close matters (the last step of
    // writing a file): false when the close failed, errno then says why. True for
    // an empty one.
    bool close();

private:
    int fd_ = -1;
};

// What writeAll did: every byte written, or the errno that stopped it (ETIMEDOUT for
// a descriptor that took nothing for the time allowed) with the bytes written before.
struct WriteResult {
    size_t written = 0;
    int error = 0;
    bool ok() const { return error == 0; }
};

// Writes size bytes from data to fd. EINTR and short writes go on; EAGAIN waits for
// the descriptor to take more, at most `stall` each time it takes nothing (kForever:
// no limit, for a descriptor that only a dead peer would hold up).
WriteResult writeAll(int fd, const void* data, size_t size, Micros stall = kForever);
inline WriteResult writeAll(int fd, std::string_view bytes, Micros stall = kForever) {
    return writeAll(fd, bytes.data(), bytes.size(), stall);
}

}  // namespace vandro
