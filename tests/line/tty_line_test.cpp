#include "line/tty_line.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "line/held_transmitter.h"
#include "line/lock_file.h"
#include "line/modem_status.h"
#include "line/tty_speed.h"
#include "sim/hand_clock.h"
#include "sim/pty_pair.h"
#include "sim/line_look.h"

namespace vandro {
namespace {

using test::PtyPair;
using test::settingsOf;
using test::TempDir;
using namespace std::chrono_literals;

const TtyOptions kUnlocked{.configure = true, .lock = false};
SteadyClock steadyClock;

// What the line receives: up to `count` bytes, ending early when nothing more comes
// for idleMs.
std::string readFromLine(TtyLine& line, size_t count, int idleMs = 3000) {
    std::string got;
    while (got.size() < count) {
        if (test::lookForBytes(line)) {
            got.push_back(static_cast<char>(test::readByte(line)));
            continue;
        }
        pollfd watch{line.pollFd(), POLLIN, 0};
        if (watch.fd < 0 || poll(&watch, 1, idleMs) <= 0) break;
    }
    return got;
}

void writeToLine(TtyLine& line, const std::string& bytes) {
    for (char c : bytes) test::writeByte(line, static_cast<uint8_t>(c));
    line.flush();
}

TEST(TtyLine, PassesEveryByteValueUnchangedBothWays) {
    for (const bool configure : {true, false}) {
        SCOPED_TRACE(configure ? "configured" : "as found");
        PtyPair pty;
        TtyLine line = TtyLine::open(pty.slavePath, steadyClock, {.configure = configure, .lock = false}).value();
        const std::string bytes = test::allByteValues();

        writeToLine(line, bytes);
        EXPECT_EQ(pty.receive(bytes.size()), bytes);

        pty.send(bytes);
        EXPECT_EQ(readFromLine(line, bytes.size()), bytes);
    }
}

TEST(TtyLine, SetsTheDeviceRawWithLocalLinesAndNoHangUpOnClose) {
    PtyPair pty;
    TtyLine line = TtyLine::open(pty.slavePath, steadyClock, kUnlocked).value();
    const termios set = settingsOf(pty.slave);
    EXPECT_EQ(set.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(set.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP | PARMRK), 0u);
    EXPECT_EQ(set.c_oflag & OPOST, 0u);
    EXPECT_EQ(set.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(set.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(set.c_cflag & HUPCL, 0u);
    EXPECT_EQ(set.c_cc[VMIN], 1);
}

TEST(TtyLine, OpenKeepsTheSpeedAndOnlyAConfiguredOpenSetsOneStopBit) {
    struct Case {
        bool configure;
        bool twoStopBitsAfter;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.configure ? "configured" : "as found");
        PtyPair pty;
        termios before = settingsOf(pty.slave);
        cfsetispeed(&before, B4800);
        cfsetospeed(&before, B4800);
        before.c_cflag |= CSTOPB;
        ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);

        TtyLine line = TtyLine::open(pty.slavePath, steadyClock, {.configure = c.configure, .lock = false}).value();
        const termios after = settingsOf(pty.slave);
        EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B4800));
        EXPECT_EQ((after.c_cflag & CSTOPB) != 0, c.twoStopBitsAfter);
    }
}

// A driver that refuses a rate by number runs the nearest standard rate below it,
// set by its code.
TEST(TtyLine, FallsBackToTheNearestLowerStandardRate) {
    struct Case {
        unsigned rate;
        unsigned standard;
        speed_t code;
    };
    const Case cases[] = {
        {110, 110, B110},    {1200, 1200, B1200},          {9600, 9600, B9600},          {16457, 9600, B9600},
        {3000, 2400, B2400}, {57601, 57600, B57600},       {250000, 230400, B230400},    {49, 50, B50},
        {0, 50, B50},        {4000000, 4000000, B4000000}, {9000000, 4000000, B4000000},
    };
    PtyPair pty;
    for (const Case& c : cases) {
        EXPECT_EQ(standardRateAtOrBelow(c.rate), c.standard) << c.rate;
        ASSERT_TRUE(setDeviceStandardSpeed(pty.slave, c.rate)) << c.rate;
        const termios set = settingsOf(pty.slave);
        EXPECT_EQ(cfgetospeed(&set), c.code) << c.rate;
        EXPECT_EQ(cfgetispeed(&set), c.code) << c.rate;
    }

    TtyLine line = TtyLine::open(pty.slavePath, steadyClock, kUnlocked).value();
    line.setSpeed(2400);
    const termios set = settingsOf(pty.slave);
    EXPECT_EQ(cfgetospeed(&set), static_cast<speed_t>(B2400));
    EXPECT_EQ(cfgetispeed(&set), static_cast<speed_t>(B2400));
}

// The code the C library reports for a rate set by number (the kernel's BOTHER).
constexpr speed_t kRateByNumber = CBAUDEX;

TEST(TtyLine, TakesAnyRateStandardOnesByTheirTermiosCode) {
    struct Case {
        unsigned rate;
        speed_t code;  // what tools that know only the termios codes see
    };
    const Case cases[] = {
        {50, B50},           {2400, B2400},          {115200, B115200},       {230400, B230400},
        {4000000, B4000000}, {31250, kRateByNumber}, {250000, kRateByNumber}, {1234567, kRateByNumber}};
    PtyPair pty;
    TtyLine line = TtyLine::open(pty.slavePath, steadyClock, kUnlocked).value();
    for (const Case& c : cases) {
        line.setSpeed(c.rate);
        const termios set = settingsOf(pty.slave);
        EXPECT_EQ(cfgetospeed(&set), c.code) << c.rate;
        EXPECT_EQ(cfgetispeed(&set), c.code) << c.rate;
        EXPECT_EQ(deviceSpeed(pty.master), c.rate);
        EXPECT_EQ(line.bitsPerSecond(), c.rate);
    }
    writeToLine(line, "ok");
    EXPECT_EQ(pty.receive(2), "ok");
}

TEST(TtyLine, SpeedAndFlowControlAskedForAreSetAtTheOpenEvenWhenLeftAsFound) {
    struct Case {
        TtyOptions options;
        unsigned speed;
        bool rtsCts;
    };
    const Case cases[] = {
        {{.configure = false, .lock = false, .speed = 57600, .rtsCts = true}, 57600, true},
        {{.configure = false, .lock = false, .speed = 31250}, 31250, true},
        {{.configure = false, .lock = false, .rtsCts = false}, 4800, false},
        {{.configure = true, .lock = false}, 4800, false},
        {{.configure = true, .lock = false, .rtsCts = true}, 4800, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        PtyPair pty;
        termios before = settingsOf(pty.slave);
        cfsetispeed(&before, B4800);
        cfsetospeed(&before, B4800);
        before.c_cflag |= CRTSCTS;
        ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);

        TtyLine line = TtyLine::open(pty.slavePath, steadyClock, c.options).value();
        EXPECT_EQ(deviceSpeed(pty.master), c.speed);
        EXPECT_EQ((settingsOf(pty.slave).c_cflag & CRTSCTS) != 0, c.rtsCts);
    }
}

TEST(TtyLine, ModemLinesAndBreakThatAPtyRefusesLeaveTheLineWorking) {
    PtyPair pty;
    TtyLine line = TtyLine::open(pty.slavePath, steadyClock, kUnlocked).value();
    line.setModemControl(false, false);
    line.sendBreak(Micros(1000));
    line.setModemControl(true, true);
    line.setSpeed(9600);
    EXPECT_FALSE(line.lost());

    writeToLine(line, "ok");
    EXPECT_EQ(pty.receive(2), "ok");
}

// A break is the line's to end at its time: what is written during it waits for its
// end, which the line's timer names, and a change of the modem lines ends it sooner.
TEST(TtyLine, ABreakEndsAtItsTimeAndWhatIsWrittenMeanwhileGoesAfterIt) {
    PtyPair pty;
    test::HandClock clock;
    TtyLine line = TtyLine::open(pty.slavePath, clock, kUnlocked).value();
    line.sendBreak(Micros(300000));
    EXPECT_EQ(line.nextTimer(), clock.now() + 300ms);
    test::writeByte(line, 'a');
    line.service();
    EXPECT_EQ(pty.receive(1, 100), "");
    clock.advance(299ms);
    line.service();
    EXPECT_EQ(pty.receive(1, 100), "");
    clock.advance(1ms);
    line.service();
    EXPECT_EQ(pty.receive(1), "a");
    EXPECT_EQ(line.nextTimer(), kForever);

    line.sendBreak(Micros(300000));
    test::writeByte(line, 'b');
    line.setModemControl(true, true);
    EXPECT_EQ(line.nextTimer(), kForever);
    line.service();
    EXPECT_EQ(pty.receive(1), "b");
}

// A port whose flow control holds its output for good (CTS low) would hold a speed
// change or a break for ever: the queue is dropped after a while, as a hang-up drops
// it. A port that is merely slow keeps every byte.
TEST(TtyLine, ASpeedChangeOrABreakDropsOnlyAQueueThatFlowControlHolds) {
    const std::function<void(TtyLine&)> controls[] = {
        [](TtyLine& line) { line.setSpeed(2400); },
        [](TtyLine& line) { line.sendBreak(Micros(300000)); },
    };
    for (const auto& control : controls) {
        for (const int drainsBy : {0, 64}) {
            SCOPED_TRACE(drainsBy == 0 ? "held" : "slow");
            PtyPair pty;
            TtyLine line =
                TtyLine::open(pty.slavePath, steadyClock, {.configure = true, .lock = false, .rtsCts = true}).value();
            test::HeldTransmitter transmitter(pty.slave, 512, drainsBy);
            control(line);
            EXPECT_EQ(transmitter.queued(), 0);
            EXPECT_EQ(transmitter.flushes(), drainsBy == 0 ? 1 : 0);
            EXPECT_FALSE(line.lost());
            writeToLine(line, "ok");
            EXPECT_EQ(pty.receive(2), "ok");
        }
    }
}

// DCD is read only where a full modem cable is in use (RTS/CTS flow control); an
// adapter that leaves it unwired must not read as a carrier lost for good, and costs
// no look at the device. A device that has no modem lines (a pty) cannot tell.
TEST(TtyLine, TheCarrierIsDcdOnlyOnAModemCable) {
    struct Case {
        const char* name;
        std::optional<bool> rtsCts;
        std::optional<bool> dcd;
        CarrierState expected;
        int looks;
    };
    const Case cases[] = {
        {"modem cable, DCD on", true, true, CarrierState::present, 1},
        {"modem cable, DCD off", true, false, CarrierState::lost, 1},
        {"no flow control, DCD on", std::nullopt, true, CarrierState::unknown, 0},
        {"flow control off, DCD off", false, false, CarrierState::unknown, 0},
        {"modem cable, no modem lines", true, std::nullopt, CarrierState::unknown, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        TtyLine line =
            TtyLine::open(pty.slavePath, steadyClock, {.configure = true, .lock = false, .rtsCts = c.rtsCts}).value();
        std::optional<test::ModemStatus> status;
        if (c.dcd) status.emplace(pty.slave, *c.dcd);
        EXPECT_EQ(line.carrier(), c.expected);
        EXPECT_EQ(status ? status->looks() : 0, c.looks);
        if (status && c.rtsCts == true) {
            status->setCarrier(!*c.dcd);
            EXPECT_EQ(line.carrier(), *c.dcd ? CarrierState::lost : CarrierState::present);
        }
    }
}

// A modem cable whose device went away has no carrier.
TEST(TtyLine, AVanishedDeviceOnAModemCableHasNoCarrier) {
    PtyPair pty;
    TtyLine line =
        TtyLine::open(pty.slavePath, steadyClock, {.configure = true, .lock = false, .rtsCts = true}).value();
    test::ModemStatus status(pty.slave, true);
    EXPECT_EQ(line.carrier(), CarrierState::present);
    pty.closeMaster();
    EXPECT_FALSE(test::lookForBytes(line));
    ASSERT_TRUE(line.lost());
    EXPECT_EQ(line.carrier(), CarrierState::lost);
}

// A run's wait asks the device for the bytes still to come, counting those taken in
// already; a run that is in but for one byte is no run to wait for. Once the run has
// come, and when the line is closed, the device wakes for every byte again.
TEST(TtyLine, AWaitForARunAsksTheDeviceOnlyForWhatIsStillToCome) {
    PtyPair pty;
    {
        TtyLine line = TtyLine::open(pty.slavePath, steadyClock, kUnlocked).value();
        const auto wakeCount = [&] { return settingsOf(pty.slave).c_cc[VMIN]; };
        // The far end's bytes reach the device a moment after they are sent.
        const auto arrived = [&](int count) {
            int queued = 0;
            for (int i = 0; i < 3000 && queued < count; ++i) {
                if (ioctl(pty.slave, FIONREAD, &queued) != 0) break;
                if (queued < count) std::this_thread::sleep_for(1ms);
            }
            return queued >= count;
        };
        pty.send(std::string(50, 'x'));
        ASSERT_TRUE(arrived(50));
        ASSERT_EQ(readFromLine(line, 1), "x");  // the other 49 wait in the line's buffer

        line.awaitRun(50);
        EXPECT_EQ(wakeCount(), 1);
        EXPECT_EQ(line.nextTimer(), kForever);

        line.awaitRun(60);
        EXPECT_EQ(wakeCount(), 11);
        EXPECT_NE(line.nextTimer(), kForever);
        line.awaitRun(1000);
        EXPECT_EQ(wakeCount(), 255);

        pty.send("y");
        ASSERT_TRUE(arrived(1));
        EXPECT_EQ(readFromLine(line, 50).back(), 'y');
        EXPECT_EQ(line.nextTimer(), kForever);
        // The run is over: a wait wakes for a single byte again.
        pty.send("w");
        ASSERT_TRUE(arrived(1));
        pollfd watch{line.pollFd(), POLLIN, 0};
        EXPECT_EQ(poll(&watch, 1, 0), 1);
        EXPECT_EQ(wakeCount(), 1);
        ASSERT_EQ(readFromLine(line, 1), "w");

        line.awaitRun(100);
        EXPECT_EQ(wakeCount(), 100);
    }
    EXPECT_EQ(settingsOf(pty.slave).c_cc[VMIN], 1);
}

// A wait in the read takes what comes while it waits, gives up after about a tenth of
// a second when nothing does, and never makes the program's own descriptor block.
// When the waits end, and when the line is closed, the device is as it was set up.
TEST(TtyLine, AWaitInTheReadTakesWhatComesAndLeavesTheDeviceAsItWas) {
    PtyPair pty;
    {
        TtyLine line = TtyLine::open(pty.slavePath, steadyClock, kUnlocked).value();
        std::thread far([&] {
            std::this_thread::sleep_for(30ms);
            pty.send("abc");
        });
        std::string got;
        for (int i = 0; i < 100 && got.size() < 3; ++i) {
            if (line.waitInRead() || line.readable()) got += readFromLine(line, 3 - got.size(), 0);
        }
        far.join();
        EXPECT_EQ(got, "abc");
        EXPECT_EQ(settingsOf(pty.slave).c_cc[VMIN], 0);
        EXPECT_EQ(settingsOf(pty.slave).c_cc[VTIME], 1);

        EXPECT_FALSE(line.waitInRead());  // nothing comes: it gives up
        EXPECT_FALSE(line.lost());
        EXPECT_NE(fcntl(line.pollFd(), F_GETFL) & O_NONBLOCK, 0);

        line.endWaitsInRead();
        EXPECT_EQ(settingsOf(pty.slave).c_cc[VMIN], 1);
        EXPECT_EQ(settingsOf(pty.slave).c_cc[VTIME], 0);
        EXPECT_FALSE(line.waitInRead());  // waits in the read again, until the line is closed
    }
    EXPECT_EQ(settingsOf(pty.slave).c_cc[VMIN], 1);
    EXPECT_EQ(settingsOf(pty.slave).c_cc[VTIME], 0);
}

// Through a pty master the termios are the slave's: a line there that set its raw
// mode, speed or wake counts would set up the program on the other side (a flow
// control it then reads through, a wake count its reads wait for). It sets none of
// them, at the open or later, and still carries bytes both ways.
TEST(TtyLine, OnAPtyMasterLeavesTheOtherSidesSettingsAsThatSideSetThem) {
    PtyPair fresh;
    const termios asCreated = settingsOf(fresh.slave);
    TtyLine line = TtyLine::open("/dev/ptmx", steadyClock, kUnlocked).value();
    const int master = line.pollFd();
    ASSERT_GE(master, 0);
    ASSERT_EQ(unlockpt(master), 0);
    UniqueFd slave(ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY));
    ASSERT_TRUE(slave.valid());
    const auto same = [](const termios& a, const termios& b) {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
               a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
    };
    EXPECT_TRUE(same(settingsOf(slave.get()), asCreated));

    // The other side's program sets its end up as it wants it.
    termios theirs = asCreated;
    cfmakeraw(&theirs);
    theirs.c_iflag |= IXON;
    theirs.c_cc[VMIN] = 1;
    theirs.c_cc[VTIME] = 5;
    cfsetspeed(&theirs, B4800);
    ASSERT_EQ(tcsetattr(slave.get(), TCSANOW, &theirs), 0);
    theirs = settingsOf(slave.get());

    line.setSpeed(2400);
    EXPECT_EQ(line.bitsPerSecond(), 2400u);
    line.awaitRun(200);
    EXPECT_EQ(line.nextTimer(), kForever);
    EXPECT_FALSE(line.waitInRead());
    writeToLine(line, "to them");
    std::string theyGot;
    for (pollfd watch{slave.get(), POLLIN, 0}; theyGot.size() < 7 && poll(&watch, 1, 3000) == 1;) {
        char block[16];
        const ssize_t n = ::read(slave.get(), block, sizeof block);
        if (n <= 0) break;
        theyGot.append(block, static_cast<size_t>(n));
    }
    EXPECT_EQ(theyGot, "to them");
    ASSERT_EQ(::write(slave.get(), "to us", 5), 5);
    EXPECT_EQ(readFromLine(line, 5), "to us");
    line.endWaitsInRead();

    const termios after = settingsOf(slave.get());
    EXPECT_TRUE(same(after, theirs));
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B4800));
}

TEST(TtyLine, AMegabyteFloodArrivesWholeAndInOrder) {
    PtyPair pty;
    TtyLine line = TtyLine::open(pty.slavePath, steadyClock, kUnlocked).value();
    const std::string flood = test::patternBytes(1 << 20);
    std::thread sender([&] { pty.send(flood); });
    const std::string got = readFromLine(line, flood.size());
    sender.join();
    EXPECT_EQ(got.size(), flood.size());
    EXPECT_EQ(test::firstDifference(got, flood), std::string::npos);
}

TEST(TtyLine, FlushWaitsForASlowReaderAndLosesNothing) {
    PtyPair pty;
    TtyLine line = TtyLine::open(pty.slavePath, steadyClock, kUnlocked).value();
    const std::string data = test::patternBytes(1 << 20);
    std::string got;
    std::thread slowReader = test::slowReader(pty, got, data.size(), 4096, 200us);
    writeToLine(line, data);
    slowReader.join();
    EXPECT_FALSE(line.lost());
    EXPECT_EQ(got.size(), data.size());
    EXPECT_EQ(test::firstDifference(got, data), std::string::npos);
}

TEST(TtyLine, OpenFailuresAreReportedForTheUser) {
    TempDir dir;
    const std::string plainFile = dir / "file";
    close(open(plainFile.c_str(), O_CREAT | O_WRONLY, 0644));
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir / "missing", "cannot open " + (dir / "missing") + ": No such file or directory"},
        {plainFile, plainFile + " is not a terminal device"},
    };
    for (const Case& c : cases) {
        const Result<TtyLine> line = TtyLine::open(c.path, steadyClock, kUnlocked);
        EXPECT_FALSE(line.ok()) << "opened " << c.path;
        EXPECT_EQ(line.error(), c.message);
    }
}

struct Notices {
    std::vector<std::string> seen;
    TtyLine::Notice callback() {
        return [this](const std::string& text) { seen.push_back(text); };
    }
};

// Ptys standing in for serial ports that are pulled out and plugged in again: the
// test names the port each of them is.
struct Ports {
    std::map<dev_t, std::string> names;

    void name(int fd, const std::string& port) {
        struct stat device {};
        ASSERT_EQ(fstat(fd, &device), 0);
        names[device.st_rdev] = port;
    }
    TtyOptions options(TtyOptions base) {
        base.identify = [this](const std::string&, dev_t device) {
            const auto found = names.find(device);
            if (found == names.end()) return DeviceIdentity{};
            return DeviceIdentity{DeviceIdentity::Kind::port, found->second};
        };
        return base;
    }
};

// A pty that does not echo: what its master reads is only what was written to it.
void makeRaw(const PtyPair& pty) {
    termios raw = settingsOf(pty.slave);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &raw), 0);
}

void relink(const std::string& link, const std::string& target) {
    unlink(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
}

TEST(TtyLine, AVanishedDeviceReadsSilentDropsWritesAndIsToldOnce) {
    PtyPair pty;
    Ports ports;
    ports.name(pty.slave, "adapter A");
    Notices notices;
    test::HandClock clock;
    TtyLine line = TtyLine::open(pty.slavePath, clock, ports.options(kUnlocked), notices.callback()).value();
    pty.send("ab");
    EXPECT_EQ(readFromLine(line, 2), "ab");
    pty.closeMaster();

    EXPECT_FALSE(test::lookForBytes(line));
    EXPECT_TRUE(line.lost());
    EXPECT_EQ(notices.seen, std::vector<std::string>{"Line lost: " + pty.slavePath});

    test::writeByte(line, 'x');
    line.flush();
    EXPECT_EQ(line.pollFd(), -1);
    EXPECT_EQ(line.nextTimer(), clock.now() + 1s);
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(test::lookForBytes(line));
    EXPECT_EQ(notices.seen.size(), 1u);
}

// Only the port that was lost is opened again, locked and with the settings in use;
// another device that its path leads to meanwhile is never opened.
TEST(TtyLine, AReturnedPortIsOpenedAgainWithTheSettingsInUseAndNothingElseIs) {
    TempDir dir;
    const std::string port = dir / "port";
    const std::string locks = dir / "lock";
    ASSERT_EQ(mkdir(locks.c_str(), 0755), 0);
    Ports ports;
    auto first = std::make_unique<PtyPair>();
    ports.name(first->slave, "adapter A");
    relink(port, first->slavePath);
    Notices notices;
    test::HandClock clock;
    TtyLine line = TtyLine::open(port, clock, ports.options({.configure = true, .lock = true, .lockDirectory = locks}),
                                 notices.callback())
                       .value();
    line.setSpeed(2400);

    first->closeMaster();
    EXPECT_FALSE(test::lookForBytes(line));
    ASSERT_TRUE(line.lost());

    PtyPair other;
    ports.name(other.slave, "adapter B");
    relink(port, other.slavePath);
    makeRaw(other);
    other.send("not ours");
    clock.advance(1s);
    line.service();
    EXPECT_TRUE(line.lost());
    EXPECT_FALSE(test::lookForBytes(line));
    writeToLine(line, "x");
    EXPECT_EQ(other.receive(1, 100), "");

    PtyPair second;
    ports.name(second.slave, "adapter A");
    relink(port, second.slavePath);
    // The port is looked for once a second, not at every look at the line.
    line.service();
    EXPECT_FALSE(test::lookForBytes(line));
    EXPECT_TRUE(line.lost());
    clock.advance(1s);
    line.service();
    ASSERT_FALSE(line.lost());
    EXPECT_EQ(notices.seen, (std::vector<std::string>{"Line lost: " + port, "Line back: " + port}));

    const termios set = settingsOf(second.slave);
    EXPECT_EQ(cfgetospeed(&set), static_cast<speed_t>(B2400));
    EXPECT_EQ(set.c_lflag & ICANON, 0u);
    const int probe = open(second.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_FALSE(lockDevice(probe)) << "the returned port is not locked";
    close(probe);
    second.send("z");
    EXPECT_EQ(readFromLine(line, 1), "z");
    writeToLine(line, "q");
    EXPECT_EQ(second.receive(1), "q");
}

// Once a pty's far end is gone its number goes to the next pty opened: someone
// else's session, which the line must never show nor type into. A link to the pty
// (as socat makes one) is no different.
TEST(TtyLine, ALostPtyStaysLostWhenANewPtyGetsItsNumber) {
    TempDir dir;
    const std::string link = dir / "modem";
    auto first = std::make_unique<PtyPair>();
    const std::string number = first->slavePath;
    relink(link, number);
    Notices notices;
    test::HandClock clock;
    TtyLine line = TtyLine::open(link, clock, kUnlocked, notices.callback()).value();
    first.reset();
    EXPECT_FALSE(test::lookForBytes(line));
    ASSERT_TRUE(line.lost());
    EXPECT_EQ(notices.seen, std::vector<std::string>{"Line lost: " + link + " (a pty is not reopened)"});
    EXPECT_EQ(line.nextTimer(), kForever);

    // New ptys take the lowest numbers free, the lost one's among them.
    std::vector<std::unique_ptr<PtyPair>> opened;
    while (opened.size() < 64 && (opened.empty() || opened.back()->slavePath != number))
        opened.push_back(std::make_unique<PtyPair>());
    if (opened.back()->slavePath != number) GTEST_SKIP() << "another process took " << number;
    const PtyPair& stranger = *opened.back();
    makeRaw(stranger);
    stranger.send("someone else's session");
    clock.advance(2s);
    line.service();
    EXPECT_FALSE(test::lookForBytes(line));
    EXPECT_TRUE(line.lost());
    writeToLine(line, "typed keys");
    EXPECT_EQ(stranger.receive(1, 100), "");
    EXPECT_EQ(notices.seen.size(), 1u);
}

}  // namespace
}  // namespace vandro
