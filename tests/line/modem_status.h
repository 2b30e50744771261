// The modem status lines of a serial port, made of a pty: a pty has none, and TIOCMGET
// on it fails. While one of these lives, TIOCMGET on the device of the pty slave given
// reports DCD as set here (the other lines as off), and counts the calls.
#pragma once
#include <sys/types.h>

#include <atomic>

namespace vandro::test {

class ModemStatus {
public:
    ModemStatus(int slave, bool carrier);
    ~ModemStatus();
    ModemStatus(const ModemStatus&) = delete;
    ModemStatus& operator=(const ModemStatus&) = delete;

    void setCarrier(bool on) { carrier_ = on; }
    int looks() const { return looks_; }

    // For the stand-in of the C library's ioctl.
    bool holds(int fd) const;
    int look();

private:
    dev_t device_ = 0;
    std::atomic<bool> carrier_;
    std::atomic<int> looks_{0};
};

// The status bits of `fd`'s device while a ModemStatus stands in for it; false for
// every other device.
bool standInModemStatus(int fd, int& bits);

}  // namespace vandro::test
