// A transfer whose call drops ends at once, through the cancel, where the line tells
// its carrier; where it cannot tell, the time-outs and their limit go on as ever.
#include <gtest/gtest.h>

#include "transfer/transfer_fixture.h"

namespace vandro::sim {
namespace {

const std::string kReceiveCancelled = "\r\n\n++ RECEIVED FILE CANCELLED ++\r\n\x07++ UNFINISHED FILE DELETED ++\r\n";

TEST(CarrierLost, AReceiveEndsWhenTheCallDrops) {
    World w;
    XmodemSender sender(w.remote, deterministicData(600));
    // The call drops after the second block: nothing more comes.
    sender.alter = [&w](int block, int, const std::string& frame) {
        if (block < 3) return frame;
        w.remote.carrier = CarrierState::lost;
        return std::string();
    };
    w.remote.carrier = CarrierState::present;
    w.run({"R", "FOO.TXT"});
    EXPECT_TRUE(contains(afterBanner(w), "\rReceived # 2 " + kReceiveCancelled)) << afterBanner(w);
    EXPECT_FALSE(contains(afterBanner(w), "++ Timeout"));
    EXPECT_FALSE(w.fileExists('A', "FOO.TXT"));
    EXPECT_LT(w.elapsed(), 5s);
}

TEST(CarrierLost, ASendEndsWhenTheCallDrops) {
    World w;
    w.writeFile('A', "FOO.TXT", deterministicData(600));
    XmodemReceiver receiver{w.remote};
    receiver.attach();
    receiver.sendStartAt(1s, "C");
    // The receiver's answers stop with the call after the second record.
    receiver.answer = [&w](int index, bool good) {
        if (index < 2) return std::string(1, good ? '\x06' : '\x15');
        w.remote.carrier = CarrierState::lost;
        return std::string();
    };
    w.remote.carrier = CarrierState::present;
    w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(contains(afterBanner(w), "\r\n\n++ FILE CANCELLED ++\r\n\x07")) << afterBanner(w);
    EXPECT_FALSE(contains(afterBanner(w), "TIMEOUT"));
    EXPECT_LT(w.elapsed(), 5s);
}

// A line that cannot tell keeps the classic time-outs.
TEST(CarrierLost, AnUnknownCarrierLeavesTheTimeOutsAlone) {
    World w;
    w.keysAt(35s, "\x18");
    w.run({"R", "FOO.TXT"});
    EXPECT_EQ(count(afterBanner(w), "++ Timeout "), 3u) << afterBanner(w);
}

}  // namespace
}  // namespace vandro::sim
