// What a tty device is, told well enough to know it again after it went away.
//
// A line that is lost is opened again only when what its path names now is the very
// device it was: a USB adapter plugged back in, a port that hung up and came back.
// A pty is never that: once its far end closes, its number goes to the next pty
// anybody opens, someone else's session. So a pty, known by its device number (a
// link to it is a pty too), is never opened again; a port is known by what Linux
// tells of it:
// - a path under /dev/serial/by-id names the device by its maker, model and serial
//   number: that name is its identity, and the device behind it, when the name is
//   back, is the same;
// - any other path, by what sysfs tells of the device behind it: a USB adapter by its
//   vendor and product, its serial number (without one, by the USB port it is
//   plugged into), its interface and port on the adapter; a port that is part of
//   the machine by its place in the device tree;
// - a device sysfs tells nothing of (a virtual terminal, a device of a driver
//   without a device of its own) has no identity and is not opened again.
#pragma once
#include <sys/types.h>

#include <string>

namespace vandro {

struct DeviceIdentity {
    enum class Kind { pty, port, unknown };
    Kind kind = Kind::unknown;
    // For a port: what tells it from every other device.
    std::string name;
    bool operator==(const DeviceIdentity&) const = default;
};

// Where identities are read: the kernel's sysfs and udev's by-id links.
struct DeviceRoots {
    std::string sysfs = "/sys";
    std::string byId = "/dev/serial/by-id";
};

// The identity of the character device `device` (its st_rdev), reached by `path`.
DeviceIdentity identifyDevice(const std::string& path, dev_t device, const DeviceRoots& roots = {});

// A pty's master or slave, by its major number.
bool isPtyDevice(dev_t device);

}  // namespace vandro
