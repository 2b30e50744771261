/*
 * Lets a test decide the carrier state that TIOCMGET reports for one pty: the constructor
 * registers the object, and standInModemStatus() answers from it for descriptors on the same
 * device.
 */
#include "line/modem_status.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

namespace vandro::test {
namespace {

std::atomic<ModemStatus*> current{nullptr};

}  // namespace

ModemStatus::ModemStatus(int slave, bool carrier) : carrier_(carrier) {
    struct stat info {};
    fstat(slave, &info);
    device_ = info.st_rdev;
    current = this;
}

ModemStatus::~ModemStatus() { current = nullptr; }

bool ModemStatus::holds(int fd) const {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device_;
}

int ModemStatus::look() {
    ++looks_;
    return carrier_ ? TIOCM_CAR : 0;
}

bool standInModemStatus(int fd, int& bits) {
    ModemStatus* status = current;
    // On false, bits is left untouched and the caller has to ask the kernel itself.
    if (status == nullptr || !status->holds(fd)) return false;
    bits = status->look();
    return true;
}

}  // namespace vandro::test
