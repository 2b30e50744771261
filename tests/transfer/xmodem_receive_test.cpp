// XMODEM receive in the simulated world: the R command against a scripted sender,
// with the protocol's error paths.
#include <gtest/gtest.h>

#include "sim/sim_world.h"
#include "sim/xmodem_peer.h"

namespace vandro::sim {
namespace {

std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + i / 128) & 0xFF));
    return s;
}

TEST(XmodemReceive, CrcFileArrivesWholeAndEndsCompleted) {
    World w;
    const std::string data = pattern(300);
    XmodemSender sender(w.remote, data);
    w.run({"R", "FOO.TXT"});
    EXPECT_TRUE(sender.done);
    EXPECT_TRUE(sender.crc);
    EXPECT_EQ(w.readFile('A', "FOO.TXT"), padToRecords(data));
    EXPECT_NE(w.screen().find("File open, ready to receive\r\nCRC in effect\r\nWaiting....."), std::string::npos);
    EXPECT_NE(w.screen().find("\rReceived # 1 \rReceived # 2 \rReceived # 3 "), std::string::npos);
    EXPECT_NE(w.screen().find("\r\n[Transfer completed]\r\n\x07"), std::string::npos);
}

}  // namespace
}  // namespace vandro::sim
