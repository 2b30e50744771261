#include "line/held_transmitter.h"

#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "line/modem_status.h"

namespace vandro::test {
namespace {

std::atomic<HeldTransmitter*> current{nullptr};

// The longest a stand-in tcdrain waits for a queue that never empties.
constexpr auto kLongestDrain = std::chrono::seconds(4);

HeldTransmitter* holding(int fd) {
    HeldTransmitter* held = current;
    return held != nullptr && held->holds(fd) ? held : nullptr;
}

}  // namespace

HeldTransmitter::HeldTransmitter(int slave, int queued, int drainsBy) : queued_(queued), drainsBy_(drainsBy) {
    struct stat info {};
    fstat(slave, &info);
    device_ = info.st_rdev;
    current = this;
}

HeldTransmitter::~HeldTransmitter() { current = nullptr; }

bool HeldTransmitter::holds(int fd) const {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device_;
}

int HeldTransmitter::look() {
    // Returns the count from before this look's draining: with 10 queued and drainsBy 4,
    // successive looks give 10, 6, 2 and 0.
    const int now = queued_;
    queued_ = std::max(0, now - drainsBy_);
    return now;
}

void HeldTransmitter::flushed() {
    queued_ = 0;
    ++flushes_;
}

}  // namespace vandro::test

using vandro::test::holding;

// Stand-ins for the C library's calls that reach the device's output queue or its
// modem status lines. Every other device goes to the kernel as usual.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (request == TIOCOUTQ)
        if (auto* held = holding(fd)) {
            *static_cast<int*>(argument) = held->look();
            return 0;
        }
    if (request == TIOCMGET && vandro::test::standInModemStatus(fd, *static_cast<int*>(argument))) return 0;
    // Calling ioctl by name would come straight back here, hence the raw system call.
    return static_cast<int>(syscall(SYS_ioctl, fd, request, argument));
}

extern "C" int tcdrain(int fd) {
    if (auto* held = holding(fd)) {
        // With drainsBy 0 only a flush from another thread empties the queue; otherwise the time
        // limit ends the loop, and the result is still 0.
        const auto end = std::chrono::steady_clock::now() + vandro::test::kLongestDrain;
        while (held->look() > 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return 0;
    }
    return static_cast<int>(syscall(SYS_ioctl, fd, TCSBRK, 1));
}

extern "C" int tcflush(int fd, int queue_selector) noexcept {
    if (queue_selector == TCOFLUSH || queue_selector == TCIOFLUSH)
        if (auto* held = holding(fd)) held->flushed();
    return static_cast<int>(syscall(SYS_ioctl, fd, TCFLSH, queue_selector));
}
