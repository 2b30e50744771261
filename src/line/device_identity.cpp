#include "line/device_identity.h"

#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace vandro {
namespace {

namespace fs = std::filesystem;

// The kernel's pty majors: the multiplexer and the Unix 98 slaves, and the old BSD
// masters and slaves.
constexpr unsigned kPtyMultiplexerMajor = 5;
constexpr unsigned kPtyMultiplexerMinor = 2;
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kPtySlaveMajors = 8;
constexpr unsigned kBsdPtyMasterMajor = 2;
constexpr unsigned kBsdPtySlaveMajor = 3;

// The first line of a sysfs attribute, empty when there is none.
std::string attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    std::getline(in, value);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\n')) value.pop_back();
    return value;
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool isByIdPath(const std::string& path, const std::string& byId) {
    const std::string directory = byId + "/";
    return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0;
}

// The USB device a tty's device sits in: the nearest directory above it that has a
// vendor and a product, inside the device tree; empty when it is no USB device.
fs::path usbDeviceOf(const fs::path& device, const fs::path& tree) {
    for (fs::path at = device; at != tree && at.has_relative_path(); at = at.parent_path()) {
        if (present(at / "idVendor") && present(at / "idProduct")) return at;
    }
    return {};
}

// Vendor, product and serial number (or the USB port without one), then the
// interface and the port on the adapter, so that one port of a multi-port adapter
// is not taken for another.
std::string usbIdentity(const fs::path& usb, const fs::path& device) {
    std::string name = "usb " + attribute(usb / "idVendor") + ":" + attribute(usb / "idProduct");
    const std::string serial = attribute(usb / "serial");
    name += serial.empty() ? " at " + usb.filename().string() : " serial " + serial;
    const fs::path below = device.lexically_relative(usb);
    if (!below.empty() && below != ".") {
        const fs::path interface = usb / *below.begin();
        name += " interface " + attribute(interface / "bInterfaceNumber");
    }
    name += " port " + attribute(device / "port_number");
    return name;
}

}  // namespace

bool isPtyDevice(dev_t device) {
    const unsigned number = major(device);
    if (number == kPtyMultiplexerMajor) return minor(device) == kPtyMultiplexerMinor;
    return (number >= kFirstPtySlaveMajor && number < kFirstPtySlaveMajor + kPtySlaveMajors) ||
           number == kBsdPtyMasterMajor || number == kBsdPtySlaveMajor;
}

DeviceIdentity identifyDevice(const std::string& path, dev_t device, const DeviceRoots& roots) {
    if (isPtyDevice(device)) return {DeviceIdentity::Kind::pty, {}};
    if (isByIdPath(path, roots.byId)) return {DeviceIdentity::Kind::port, "by-id " + path};

    std::error_code error;
    const fs::path sysfs = fs::canonical(roots.sysfs, error);
    if (error) return {};
    const fs::path entry =
        sysfs / "dev" / "char" / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    const fs::path hardware = fs::canonical(entry / "device", error);
    if (error) return {};
    const fs::path tree = sysfs / "devices";
    const fs::path usb = usbDeviceOf(hardware, tree);
    if (!usb.empty()) return {DeviceIdentity::Kind::port, usbIdentity(usb, hardware)};
    return {DeviceIdentity::Kind::port, "device " + hardware.lexically_relative(sysfs).string()};
}

}  // namespace vandro
