// XMODEM between the real vandro and lrzsz's sx and rx on a pty line: every file
// size that matters, CRC and checksum, both directions.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

const size_t kSizes[] = {0, 1, 127, 128, 129, 4096, 4097, 1 << 20};

// Time-outs twenty times shorter: a failing transfer ends quickly.
std::string fastImage(const TempDir& dir, bool crc = true) {
    return writePatchImage(dir, [crc](ConfigBlock& b) {
        b.set_clockSpeed(1);
        b.set_crcMode(crc ? 0xFF : 0);
    });
}

Millis limitFor(size_t size) { return 20s + Millis(size / 4096 * 10); }

void expectSxToVandro(size_t size, bool crc) {
    SCOPED_TRACE(std::to_string(size) + (crc ? " CRC" : " checksum"));
    TempDir home;
    TempDir peerDir;
    LinePty line;
    const std::string data = randomBytes(size, static_cast<unsigned>(size) + 1);
    peerDir.write("SOURCE.BIN", data);
    std::unique_ptr<Vandro> v;
    if (crc) {
        v = std::make_unique<Vandro>(
            std::vector<std::string>{"--line", line.slaveName(), "--nolock", "--patch", fastImage(home), "R", "IN.BIN"},
            home.path());
    } else {
        // The checksum default comes from TCC at the prompt.
        v = std::make_unique<Vandro>(
            std::vector<std::string>{"--line", line.slaveName(), "--nolock", "--patch", fastImage(home)}, home.path());
        ASSERT_TRUE(v->expect("A>>COMMAND: "));
        v->type("TCC\r");
        ASSERT_TRUE(v->expect("Mode: CHECKSUM\r\n\r\nA>>COMMAND: "));
        line.readFor(100ms);  // what the modem reset left on the line
        v->type("R IN.BIN\r");
    }
    ASSERT_TRUE(v->expect(crc ? "CRC in effect\r\n" : "Checksum in effect\r\n"));
    Peer sx({"sx", "-b", "SOURCE.BIN"}, line.master(), peerDir.path());
    ASSERT_TRUE(v->expect("[Transfer completed]\r\n\x07", limitFor(size))) << v->screen() << sx.stderrText();
    EXPECT_EQ(sx.wait(10s), 0) << sx.stderrText();
    EXPECT_EQ(home.read("IN.BIN"), paddedToRecords(data));
}

void expectVandroToRx(size_t size, bool crc) {
    SCOPED_TRACE(std::to_string(size) + (crc ? " CRC" : " checksum"));
    TempDir home;
    TempDir peerDir;
    LinePty line;
    const std::string data = randomBytes(size, static_cast<unsigned>(size) + 7);
    home.write("OUT.BIN", data);
    // The shipped clock: rx takes a first EOT for noise and asks again only after
    // a second of quiet, longer than the fast image's wait for the ACK.
    Vandro v({"--line", line.slaveName(), "--nolock", "S", "OUT.BIN"}, home.path());
    ASSERT_TRUE(v.expect("Waiting ready signal\r\n\r\n"));
    std::vector<std::string> argv = {"rx", "-b"};
    if (crc) argv.push_back("-c");
    argv.push_back("RECEIVED.BIN");
    Peer rx(argv, line.master(), peerDir.path());
    ASSERT_TRUE(v.expect(crc ? "CRC request received\r\n" : "Got checksum request\r\n", 20s)) << v.screen();
    ASSERT_TRUE(v.expect("[Transfer completed]\r\n\x07", limitFor(size))) << v.screen() << rx.stderrText();
    EXPECT_EQ(rx.wait(10s), 0) << rx.stderrText();
    EXPECT_EQ(peerDir.read("RECEIVED.BIN"), paddedToRecords(data));
    EXPECT_EQ(home.read("OUT.BIN"), data);
}

TEST(TransferLrzsz, SxSendsToVandroWithCrc) {
    ASSERT_TRUE(commandExists("sx"));
    for (size_t size : kSizes) expectSxToVandro(size, true);
}

TEST(TransferLrzsz, SxSendsToVandroWithChecksumsAfterTcc) {
    ASSERT_TRUE(commandExists("sx"));
    for (size_t size : kSizes) expectSxToVandro(size, false);
}

TEST(TransferLrzsz, VandroSendsToRxWithCrc) {
    ASSERT_TRUE(commandExists("rx"));
    for (size_t size : kSizes) expectVandroToRx(size, true);
}

TEST(TransferLrzsz, VandroSendsToRxWithChecksums) {
    ASSERT_TRUE(commandExists("rx"));
    for (size_t size : kSizes) expectVandroToRx(size, false);
}

}  // namespace
}  // namespace vandro::e2e
