/*
 * Reads and changes a tty's speed and wake settings through the kernel's own termios requests.
 * Each setter reads the current settings, alters its fields and writes the whole structure back,
 * so the rest stays as it was. Nothing is kept between calls, and two changes racing on one device
 * could undo each other. The set requests act at once, without waiting for queued output, so a
 * caller that needs earlier bytes sent at the old speed drains first.
 */
#include "line/tty_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace vandro {
namespace {

struct StandardSpeed {
    unsigned rate;
    tcflag_t code;
};
// Must stay in ascending order: the search keeps the last entry that fits.
constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// The highest standard rate at or below a rate; the lowest for anything below it.
const StandardSpeed& standardAtOrBelow(unsigned bitsPerSecond) {
    // Starting at the first entry gives a rate below 50 an answer too; 100000 ends at 57600, since
    // 115200 is already above it.
    const StandardSpeed* chosen = &kStandardSpeeds[0];
    for (const StandardSpeed& speed : kStandardSpeeds)
        if (speed.rate <= bitsPerSecond) chosen = &speed;
    return *chosen;
}

// A standard rate goes by its code, so that every tool reading the termios sees it;
// any other rate by number.
tcflag_t speedCode(unsigned bitsPerSecond) {
    const StandardSpeed& standard = standardAtOrBelow(bitsPerSecond);
    // With BOTHER the kernel takes the rate from c_ospeed instead of the code.
    return standard.rate == bitsPerSecond ? standard.code : BOTHER;
}

void putSpeedCode(tcflag_t& flags, tcflag_t code) {
    // The input speed's own field is left zero: input then runs at the output speed.
    flags &= ~(CBAUD | (CBAUD << IBSHIFT));
    // Codes are values within a field, not separate flags, so the old one must be cleared before
    // this.
    flags |= code;
}

// Serves both termios and termios2; a call interrupted by a signal is repeated, and any other
// failure is returned with errno set.
template <typename Settings>
int control(int fd, unsigned long request, Settings* settings) {
    int result;
    while ((result = ioctl(fd, request, settings)) != 0 && errno == EINTR) {
    }
    return result;
}

}  // namespace

bool setDeviceSpeed(int fd, unsigned bitsPerSecond) {
    termios2 settings{};
    if (control(fd, TCGETS2, &settings) != 0) return false;
    putSpeedCode(settings.c_cflag, speedCode(bitsPerSecond));
    settings.c_ospeed = bitsPerSecond;
    settings.c_ispeed = bitsPerSecond;
    return control(fd, TCSETS2, &settings) == 0;
}

unsigned standardRateAtOrBelow(unsigned bitsPerSecond) { return standardAtOrBelow(bitsPerSecond).rate; }

bool setDeviceStandardSpeed(int fd, unsigned bitsPerSecond) {
    termios settings{};
    if (control(fd, TCGETS, &settings) != 0) return false;
    putSpeedCode(settings.c_cflag, standardAtOrBelow(bitsPerSecond).code);
    return control(fd, TCSETS, &settings) == 0;
}

unsigned deviceSpeed(int fd) {
    termios2 settings{};
    if (control(fd, TCGETS2, &settings) != 0) return 0;
    return settings.c_ospeed;
}

bool setDeviceWake(int fd, unsigned minimum, unsigned tenths) {
    termios2 settings{};
    if (control(fd, TCGETS2, &settings) != 0) return false;
    // cc_t is one byte, so 256 would wrap to 0.
    settings.c_cc[VMIN] = static_cast<cc_t>(minimum);
    settings.c_cc[VTIME] = static_cast<cc_t>(tenths);
    return control(fd, TCSETS2, &settings) == 0;
}

}  // namespace vandro
