// XMODEM with senders that use 1K blocks, on a pty line: lrzsz's sx -k, and the
// python3-xmodem module in each of its modes both ways. vandro receives 1K and
// 128-byte blocks in CRC mode, says why it cannot take 1K in checksum mode, and
// always sends 128-byte records.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

const char* const kPython = "/usr/bin/python3";

// A small driver for the module over standard input and output:
//   xm.py send MODE FILE    |    xm.py recv MODE FILE CRC(0|1)
const char* const kDriver = R"(import os, select, sys
from xmodem import XMODEM

def getc(size, timeout=1):
    data = b''
    while len(data) < size:
        if not select.select([0], [], [], timeout)[0]:
            return None
        chunk = os.read(0, size - len(data))
        if not chunk:
            return None
        data += chunk
    return data

def putc(data, timeout=1):
    os.write(1, data)
    return len(data)

action, mode, name = sys.argv[1:4]
modem = XMODEM(getc, putc, mode=mode)
if action == 'send':
    with open(name, 'rb') as f:
        ok = modem.send(f, retry=16, timeout=10)
else:
    with open(name, 'wb') as f:
        ok = modem.recv(f, crc_mode=int(sys.argv[4]), retry=16, timeout=10) is not None
sys.exit(0 if ok else 1)
)";

bool haveModule() { return std::system((std::string(kPython) + " -c 'import xmodem' 2>/dev/null").c_str()) == 0; }

// The file as a sender of 1K blocks leaves it: padded with Ctrl-Z to the 128-byte
// record, or to the 1K block when the last block went as one.
std::string paddedTo(const std::string& data, size_t unit) {
    std::string s = data;
    while (s.size() % unit != 0) s.push_back('\x1A');
    return s;
}

int timesToldNeedsCrc(const std::string& screen) {
    int n = 0;
    const std::string message = "++ 1K block needs CRC mode (TCC) ";
    for (size_t at = screen.find(message); at != std::string::npos; at = screen.find(message, at + 1)) ++n;
    return n;
}

struct Receive {
    TempDir home;
    TempDir peerDir;
    LinePty line;
    std::unique_ptr<Vandro> v;

    // vandro's R command, in CRC or (after TCC) checksum mode.
    explicit Receive(bool crc) {
        const std::string image = writePatchImage(home, [](ConfigBlock& b) { b.set_clockSpeed(1); });
        v = std::make_unique<Vandro>(std::vector<std::string>{"--line", line.slaveName(), "--nolock", "--patch", image},
                                     home.path());
        EXPECT_TRUE(v->expect("A>>COMMAND: "));
        if (!crc) {
            v->type("TCC\r");
            EXPECT_TRUE(v->expect("Mode: CHECKSUM\r\n\r\nA>>COMMAND: "));
        }
        line.readFor(100ms);  // what the modem reset left on the line
        v->type("R IN.BIN\r");
        EXPECT_TRUE(v->expect(crc ? "CRC in effect\r\n" : "Checksum in effect\r\n"));
    }
};

TEST(Transfer1k, SxWithOneKBlocksToVandro) {
    ASSERT_TRUE(commandExists("sx"));
    // sx -k sends 1K blocks while a whole one is left and 128-byte records for the rest.
    for (size_t size : {size_t{1}, size_t{1024}, size_t{1025}, size_t{5000}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        Receive r(true);
        const std::string data = randomBytes(size, static_cast<unsigned>(size) + 3);
        r.peerDir.write("SOURCE.BIN", data);
        Peer sx({"sx", "-k", "-b", "SOURCE.BIN"}, r.line.master(), r.peerDir.path());
        ASSERT_TRUE(r.v->expect("[Transfer completed]\r\n\x07", 60s)) << r.v->screen() << sx.stderrText();
        EXPECT_EQ(sx.wait(10s), 0) << sx.stderrText();
        EXPECT_TRUE(r.home.read("IN.BIN") == paddedToRecords(data));
        EXPECT_EQ(r.v->screen().find("++"), std::string::npos);
    }
}

TEST(Transfer1k, PythonXmodemSendsToVandroInEachMode) {
    if (!haveModule()) GTEST_SKIP() << "needs python3-xmodem";
    struct Case {
        const char* mode;
        bool crc;
        size_t unit;  // the padding of the last block
    } cases[] = {{"xmodem", true, 128}, {"xmodem", false, 128}, {"xmodem1k", true, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.crc ? " CRC" : " checksum"));
        Receive r(c.crc);
        r.peerDir.write("xm.py", kDriver);
        const std::string data = randomBytes(70000, 11);
        r.peerDir.write("SOURCE.BIN", data);
        Peer py({kPython, "xm.py", "send", c.mode, "SOURCE.BIN"}, r.line.master(), r.peerDir.path());
        ASSERT_TRUE(r.v->expect("[Transfer completed]\r\n\x07", 60s)) << r.v->screen() << py.stderrText();
        EXPECT_EQ(py.wait(20s), 0) << py.stderrText();
        EXPECT_TRUE(r.home.read("IN.BIN") == paddedTo(data, c.unit));
        EXPECT_EQ(r.v->screen().find("++"), std::string::npos) << r.v->screen();
    }
}

TEST(Transfer1k, AOneKSenderInChecksumModeIsToldWhyAndTheFileIsNotKept) {
    if (!haveModule()) GTEST_SKIP() << "needs python3-xmodem";
    Receive r(false);
    r.peerDir.write("xm.py", kDriver);
    r.peerDir.write("SOURCE.BIN", randomBytes(3000, 5));
    Peer py({kPython, "xm.py", "send", "xmodem1k", "SOURCE.BIN"}, r.line.master(), r.peerDir.path());
    ASSERT_TRUE(r.v->expect("\r\n++ 1K block needs CRC mode (TCC) 1 ++\r\n", 30s)) << r.v->screen();
    ASSERT_TRUE(r.v->expect("++ RECEIVED FILE CANCELLED ++", 60s)) << r.v->screen();
    EXPECT_EQ(timesToldNeedsCrc(r.v->screen()), 9);
    EXPECT_FALSE(r.home.read("IN.BIN"));
    // The module stops at the cancel's second CAN.
    EXPECT_EQ(py.wait(10s), 1) << py.stderrText();
}

TEST(Transfer1k, VandroSendsRecordsToPythonXmodemWithCrcAndChecksum) {
    if (!haveModule()) GTEST_SKIP() << "needs python3-xmodem";
    struct Case {
        const char* mode;
        const char* crc;
    } cases[] = {{"xmodem", "1"}, {"xmodem", "0"}, {"xmodem1k", "1"}, {"xmodem1k", "0"}};
    for (const auto& [mode, crc] : cases) {
        SCOPED_TRACE(std::string(mode) + " crc " + crc);
        TempDir home;
        TempDir peerDir;
        LinePty line;
        peerDir.write("xm.py", kDriver);
        const std::string data = randomBytes(9000, 13);
        home.write("OUT.BIN", data);
        Vandro v({"--line", line.slaveName(), "--nolock", "S", "OUT.BIN"}, home.path());
        ASSERT_TRUE(v.expect("Waiting ready signal\r\n\r\n"));
        // The module receives either size in either mode; vandro's blocks are all 128.
        Peer py({kPython, "xm.py", "recv", mode, "RECEIVED.BIN", crc}, line.master(), peerDir.path());
        ASSERT_TRUE(v.expect(std::string(crc) == "1" ? "CRC request received\r\n" : "Got checksum request\r\n", 20s))
            << v.screen();
        ASSERT_TRUE(v.expect("[Transfer completed]\r\n\x07", 60s)) << v.screen() << py.stderrText();
        EXPECT_EQ(py.wait(20s), 0) << py.stderrText();
        EXPECT_TRUE(peerDir.read("RECEIVED.BIN") == paddedToRecords(data));
    }
}

}  // namespace
}  // namespace vandro::e2e
