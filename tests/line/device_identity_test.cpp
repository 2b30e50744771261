#include "line/device_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "sim/pty_pair.h"

namespace vandro {
namespace {

namespace fs = std::filesystem;
using test::PtyPair;
using test::TempDir;

const dev_t kUsbSerial = makedev(188, 0);

// A sysfs tree with one tty, char device 188:0, and the device it belongs to.
struct FakeSysfs {
    TempDir dir;
    DeviceRoots roots{.sysfs = dir.path(), .byId = dir / "by-id"};

    void attribute(const fs::path& directory, const std::string& name, const std::string& value) const {
        fs::create_directories(directory);
        std::ofstream(directory / name) << value << "\n";
    }

    // The tty's class entry, its device link pointing at `hardware`.
    void tty(const fs::path& hardware) const {
        const fs::path entry = fs::path(dir.path()) / "devices/virtual-entry/tty/ttyX";
        fs::create_directories(entry);
        fs::create_directories(hardware);
        fs::create_symlink(hardware, entry / "device");
        fs::create_directories(dir / "dev/char");
        fs::create_symlink(entry, dir / "dev/char/188:0");
    }

    // A USB adapter plugged into `usbPort` (as "1-2"), its tty on interface and port.
    void usbAdapter(const std::string& usbPort, const std::string& serial, int interface = 0, int port = 0) const {
        const fs::path hub = fs::path(dir.path()) / "devices/pci0000:00/0000:00:14.0/usb1";
        attribute(hub, "idVendor", "1d6b");
        attribute(hub, "idProduct", "0002");
        const fs::path device = hub / usbPort;
        attribute(device, "idVendor", "0403");
        attribute(device, "idProduct", "6001");
        if (!serial.empty()) attribute(device, "serial", serial);
        const fs::path ifc = device / (usbPort + ":1." + std::to_string(interface));
        attribute(ifc, "bInterfaceNumber", "0" + std::to_string(interface));
        const fs::path hardware = ifc / ("ttyUSB" + std::to_string(port));
        attribute(hardware, "port_number", std::to_string(port));
        tty(hardware);
    }
};

DeviceIdentity usbAdapterIdentity(const std::string& usbPort, const std::string& serial, int interface = 0,
                                  int port = 0) {
    FakeSysfs sysfs;
    sysfs.usbAdapter(usbPort, serial, interface, port);
    return identifyDevice("/dev/ttyUSB0", kUsbSerial, sysfs.roots);
}

// A USB adapter is the same one when it has the same serial number wherever it is
// plugged in; without a serial number only in the same USB port. Another adapter
// of the same make, or another port of the same adapter, is not it.
TEST(DeviceIdentity, AUsbAdapterIsKnownByItsSerialNumberOrElseByItsUsbPort) {
    const DeviceIdentity first = usbAdapterIdentity("1-2", "A10K3XQ");
    EXPECT_EQ(first.kind, DeviceIdentity::Kind::port);
    EXPECT_EQ(first.name, "usb 0403:6001 serial A10K3XQ interface 00 port 0");
    EXPECT_EQ(usbAdapterIdentity("1-3.1", "A10K3XQ"), first);
    EXPECT_NE(usbAdapterIdentity("1-2", "B20Z9QQ"), first);
    EXPECT_NE(usbAdapterIdentity("1-2", "A10K3XQ", 1), first);
    EXPECT_NE(usbAdapterIdentity("1-2", "A10K3XQ", 0, 1), first);

    const DeviceIdentity unnumbered = usbAdapterIdentity("1-2", "");
    EXPECT_EQ(unnumbered.name, "usb 0403:6001 at 1-2 interface 00 port 0");
    EXPECT_EQ(usbAdapterIdentity("1-2", ""), unnumbered);
    EXPECT_NE(usbAdapterIdentity("1-3", ""), unnumbered);
}

TEST(DeviceIdentity, APortOfTheMachineIsKnownByItsPlaceAndAVirtualOneNotAtAll) {
    FakeSysfs machine;
    machine.tty(machine.dir / "devices/pnp0/00:05");
    EXPECT_EQ(identifyDevice("/dev/ttyS0", kUsbSerial, machine.roots),
              (DeviceIdentity{DeviceIdentity::Kind::port, "device devices/pnp0/00:05"}));

    FakeSysfs virtualOnly;
    fs::create_directories(virtualOnly.dir / "devices/virtual/tty/ttyX");
    fs::create_directories(virtualOnly.dir / "dev/char");
    fs::create_symlink(virtualOnly.dir / "devices/virtual/tty/ttyX", virtualOnly.dir / "dev/char/188:0");
    EXPECT_EQ(identifyDevice("/dev/ttyX", kUsbSerial, virtualOnly.roots).kind, DeviceIdentity::Kind::unknown);

    FakeSysfs none;
    EXPECT_EQ(identifyDevice("/dev/ttyX", kUsbSerial, none.roots).kind, DeviceIdentity::Kind::unknown);
}

TEST(DeviceIdentity, AByIdNameIsTheIdentity) {
    FakeSysfs sysfs;
    const std::string path = sysfs.roots.byId + "/usb-Maker_Cable_A10K3XQ-if00-port0";
    EXPECT_EQ(identifyDevice(path, kUsbSerial, sysfs.roots),
              (DeviceIdentity{DeviceIdentity::Kind::port, "by-id " + path}));
}

// A pty is a pty by its device number, whatever path leads to it.
TEST(DeviceIdentity, APtyIsAPtyByItsNumberWhateverItsPath) {
    PtyPair pty;
    FakeSysfs sysfs;
    struct stat slave {};
    struct stat master {};
    ASSERT_EQ(fstat(pty.slave, &slave), 0);
    ASSERT_EQ(fstat(pty.master, &master), 0);
    for (const std::string& path : {pty.slavePath, sysfs.roots.byId + "/usb-Maker_Cable_A10K3XQ-if00-port0"}) {
        EXPECT_EQ(identifyDevice(path, slave.st_rdev, sysfs.roots).kind, DeviceIdentity::Kind::pty) << path;
        EXPECT_EQ(identifyDevice(path, master.st_rdev, sysfs.roots).kind, DeviceIdentity::Kind::pty) << path;
    }
    EXPECT_FALSE(isPtyDevice(makedev(5, 0)));  // the controlling terminal
    EXPECT_FALSE(isPtyDevice(kUsbSerial));
}

}  // namespace
}  // namespace vandro
