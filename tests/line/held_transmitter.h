// A serial port whose transmitter flow control holds (RTS/CTS on, CTS kept low), made
// of a pty: a pty hands what is written to its far end at once, so its kernel queue
// never holds a byte. While one of these lives, the device of the pty slave given
// reports `queued` bytes unsent (TIOCOUTQ) until its output is flushed; tcdrain on it
// waits for them as the kernel's does (here for at most a few seconds, so that a
// program that waits for ever fails a test instead of hanging it). With `drainsBy`,
// the queue empties by that many bytes at each look instead: a port that is merely
// slow.
#pragma once
#include <sys/types.h>

#include <atomic>

namespace vandro::test {

class HeldTransmitter {
public:
    HeldTransmitter(int slave, int queued, int drainsBy = 0);
    ~HeldTransmitter();
    HeldTransmitter(const HeldTransmitter&) = delete;
    HeldTransmitter& operator=(const HeldTransmitter&) = delete;

    // The bytes still unsent, and how often the output was flushed.
    int queued() const { return queued_; }
    int flushes() const { return flushes_; }

    // For the stand-ins of the C library's calls.
    bool holds(int fd) const;
    int look();
    void flushed();

private:
    dev_t device_ = 0;
    std::atomic<int> queued_;
    std::atomic<int> flushes_{0};
    int drainsBy_;
};

}  // namespace vandro::test
