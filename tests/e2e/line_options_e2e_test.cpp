// The line options on a real pty: the speed and flow control the device is left with,
// as the far end reads them; a direct cable that never hears a modem command; bad
// values refused before anything starts.
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

struct DeviceSettings {
    unsigned speed = 0;
    bool rtsCts = false;
};

// The pty master reads and writes the device's own termios.
DeviceSettings seenFromTheFarEnd(const LinePty& line) {
    termios2 settings{};
    if (ioctl(line.master(), TCGETS2, &settings) != 0) ADD_FAILURE() << "TCGETS2 on the pty master";
    return {settings.c_ospeed, (settings.c_cflag & CRTSCTS) != 0};
}

// A speed the program never chooses by itself, so a run that leaves the device alone
// shows.
void startDeviceAt9600(const LinePty& line) {
    termios2 settings{};
    ASSERT_EQ(ioctl(line.master(), TCGETS2, &settings), 0);
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CRTSCTS);
    settings.c_cflag |= B9600;
    settings.c_ospeed = settings.c_ispeed = 9600;
    ASSERT_EQ(ioctl(line.master(), TCSETS2, &settings), 0);
}

std::vector<std::string> onLine(const LinePty& line, std::vector<std::string> options) {
    options.insert(options.begin(), {"--line", line.slaveName(), "--nolock"});
    return options;
}

TEST(LineOptions, SpeedAndFlowControlReachTheDeviceAndTheSettingsDisplay) {
    struct Case {
        std::vector<std::string> options;
        DeviceSettings expected;
    };
    const Case cases[] = {
        // The whole start-up, modem reset included, keeps the speed asked for.
        {{"--speed", "115200"}, {115200, false}},
        {{"--speed", "38400", "--direct"}, {38400, false}},
        {{"--flow", "rtscts", "--direct"}, {1200, true}},
        // A rate outside the termios table goes to the device by number.
        {{"--speed=31250", "--flow=rtscts", "--direct"}, {31250, true}},
        // A run started with a command leaves the device as found, but not what was asked for.
        {{"--speed", "57600", "--flow", "rtscts", "D"}, {57600, true}},
    };
    for (const Case& c : cases) {
        const std::string shown = "Modem speed is " + std::to_string(c.expected.speed) + " bps \r\n";
        SCOPED_TRACE(shown);
        TempDir dir;
        LinePty line;
        startDeviceAt9600(line);
        Vandro v(onLine(line, c.options), dir.path());
        ASSERT_TRUE(v.expect("A>>COMMAND: ")) << v.screen();
        const DeviceSettings seen = seenFromTheFarEnd(line);
        EXPECT_EQ(seen.speed, c.expected.speed);
        EXPECT_EQ(seen.rtsCts, c.expected.rtsCts);
        v.type("?\r");
        EXPECT_TRUE(v.expect(shown)) << v.screen();
        v.type("DOS\r");
        EXPECT_EQ(v.waitExit(), 0);
    }
}

TEST(LineOptions, ADirectCableHearsNoModemCommandAndSetChangesOnlyTheSpeed) {
    TempDir dir;
    LinePty line;
    Vandro v(onLine(line, {"--direct", "--speed", "115200"}), dir.path());
    ASSERT_TRUE(v.expect("A>>COMMAND: ", 1s)) << v.screen();
    v.type("DSC\r");
    ASSERT_TRUE(v.expect("<< DISCONNECTED >>"));
    ASSERT_TRUE(v.expect("A>>COMMAND: "));
    v.type("SET\r");
    ASSERT_TRUE(v.expect("Input Baud Rate (300, 1200,2400): "));
    v.type("2400\r");
    ASSERT_TRUE(v.expect("A>>COMMAND: "));
    EXPECT_EQ(seenFromTheFarEnd(line).speed, 2400u);
    v.type("?\r");
    EXPECT_TRUE(v.expect("Modem speed is 2400 bps \r\n"));
    v.type("BYE\r");
    EXPECT_TRUE(v.expect("<< Exit to CP/M >>"));
    EXPECT_EQ(v.waitExit(), 0);
    const std::string sent = line.readFor(200ms);
    EXPECT_EQ(sent.find("AT"), std::string::npos) << sent;
}

TEST(LineOptions, ABadValueIsAUsageErrorNamingTheOption) {
    const std::vector<std::string> cases[] = {
        {"--speed", "fast"}, {"--speed", "49"}, {"--speed", "4000001"},
        {"--speed=9600bps"}, {"--speed"},       {"--flow", "xonxoff"},
    };
    for (const std::vector<std::string>& args : cases) {
        Vandro v(args);
        EXPECT_EQ(v.waitExit(), 2) << args[0];
        const std::string option = args[0].substr(0, args[0].find('='));
        EXPECT_NE(v.screen().find("vandro: " + option), std::string::npos) << v.screen();
        EXPECT_NE(v.screen().find("usage: vandro"), std::string::npos);
    }
}

TEST(LineOptions, TheBuiltInModemIgnoresThemWithANote) {
    TempDir dir;
    Vandro v({"--speed", "9600", "--flow", "rtscts", "--direct"}, dir.path());
    ASSERT_TRUE(v.expect("the built-in modem ignores --speed, --flow and --direct")) << v.screen();
    // Still a modem: it is reset as usual.
    ASSERT_TRUE(v.expect("AT Q0 E0 M1 S7=12 S0=254\r"));
    ASSERT_TRUE(v.expect("A>>COMMAND: "));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

}  // namespace
}  // namespace vandro::e2e
