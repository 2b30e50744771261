// A line set up from the command line: a speed outside SET's three, and a direct
// cable with no modem on it.
#include <gtest/gtest.h>

#include "modem/modem_control.h"
#include "sim/sim_world.h"
#include "transfer/send_time.h"

namespace vandro::sim {
namespace {

// The table's ends take in everything beyond them: 50 gives index 0 and 4000000 stays at 9.
// Between entries the midpoint decides: 1200 and 2400 meet at 1800, so 1800 gives 5 and 1801 gives
// 6.
TEST(ChosenSpeed, TheSendTimeUsesTheNearestTableSpeedAndAboveTheTable19200) {
    struct Case {
        unsigned rate;
        uint8_t index;
    };
    // Halfway between two table speeds counts as the lower one.
    const Case cases[] = {{50, 0},   {205, 0},   {300, 1},   {1000, 5},  {1800, 5},  {1801, 6},
                          {9600, 8}, {14400, 8}, {14401, 9}, {19200, 9}, {38400, 9}, {4000000, 9}};
    for (const Case& c : cases) EXPECT_EQ(nearestSpeedIndex(c.rate), c.index) << c.rate;
}

TEST(ChosenSpeed, RunsTheLineFromStartUpThroughSendTimeAndDisplayUntilSet) {
    World w;
    chooseLineSpeed(w.program().modem, 115200);
    // 480 records: one minute at 19200 bps.
    w.writeFile('A', "BIG.TXT", std::string(480 * 128, 'x'));
    w.keys("?\rS BIG.TXT\r");
    // Ctrl-X is typed once the estimate shows, so the send is given up and the prompt comes back
    // for SET; nothing here plays a receiver.
    w.keysAfter("Send time: ", "\x18");
    w.keysAfter("A>>COMMAND: ", "SET\r2400\r?\r");
    w.run();
    const std::string s = w.screen();
    const size_t shown = s.find("Modem speed is 115200 bps \r\n");
    const size_t estimate = s.find("Send time: 1 mins, 0 secs at 19200 bps \r\n");
    const size_t afterSet = s.find("Modem speed is 2400 bps \r\n");
    ASSERT_NE(shown, std::string::npos) << s;
    ASSERT_NE(estimate, std::string::npos) << s;
    ASSERT_NE(afterSet, std::string::npos) << s;
    // npos is the largest size_t, so a missing later text would pass these comparisons; the
    // assertions above must come first.
    EXPECT_LT(shown, estimate);
    EXPECT_LT(estimate, afterSet);
    EXPECT_EQ(w.remote.speed(), 2400u);
    EXPECT_EQ(w.program().cfg.modemSpeedIndex(), 6);
}

TEST(ChosenSpeed, ARunStartedWithACommandEstimatesAtTheChosenSpeed) {
    World w;
    chooseLineSpeed(w.program().modem, 4800);
    w.writeFile('A', "BIG.TXT", std::string(192 * 128, 'x'));
    w.keysAfter("Send time: ", "\x18");
    w.run({"S", "BIG.TXT"});
    EXPECT_NE(w.screen().find("Send time: 1 mins, 0 secs at 4800 bps \r\n"), std::string::npos);
}

// Returns its argument so that calls chain. The flag has to be set before run, because start-up
// already behaves differently on a direct line.
World& direct(World& w) {
    w.program().modem.direct = true;
    return w;
}

TEST(DirectLine, StartUpProgramsTheLineSendsNothingAndPausesForNothing) {
    World w;
    direct(w).run();
    EXPECT_NE(w.screen().find("A>>COMMAND: "), std::string::npos);
    EXPECT_EQ(w.remote.received(), "");
    // With nothing chosen the line still has to be programmed, here to 1200.
    EXPECT_EQ(w.remote.speed(), 1200u);
    EXPECT_LT(w.elapsed(), 100ms);
}

TEST(DirectLine, SetChangesOnlyTheSpeed) {
    World w;
    direct(w).keys("SET\r300\r");
    w.run();
    EXPECT_EQ(w.remote.speed(), 300u);
    EXPECT_EQ(w.remote.received(), "");
    EXPECT_LT(w.elapsed(), 100ms);
}

TEST(DirectLine, DscAndByeDropDtrWithoutModemCommandsOrModemWaits) {
    World w;
    direct(w).keys("DSC\rBYE\r");
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(w.remote.received(), "");
    const auto& dtr = w.remote.dtrHistory();
    // Each command adds two entries, its drop and what ends it, so 0 and 2 are the drops and 1
    // ends DSC's. A shorter history stops here, before it is indexed.
    ASSERT_EQ(dtr.size(), 4u);
    EXPECT_FALSE(dtr[0].on);
    EXPECT_FALSE(dtr[2].on);
    // BYE's drop follows DSC's without the smart modem's two seconds and drain.
    EXPECT_LT(dtr[2].at - dtr[1].at, 1s);
    EXPECT_NE(w.screen().find("<< DISCONNECTED >>"), std::string::npos);
    EXPECT_NE(w.screen().find("<< Exit to CP/M >>"), std::string::npos);
}

}  // namespace
}  // namespace vandro::sim
