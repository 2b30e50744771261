// The time-to-send message and the speed names.
#include <gtest/gtest.h>

#include "transfer/send_time.h"
#include "transfer/transfer_fixture.h"

namespace vandro::sim {
namespace {

// Each call builds its own World, so the screen returned holds this one message. The record count
// is set directly; no file is opened or measured.
std::string sendTime(uint16_t records, uint8_t speedIndex, bool hex = false, bool quiet = false) {
    World w;
    Program& p = prepared(w);
    w.config().set_modemSpeedIndex(speedIndex);
    w.config().set_showHexCounts(hex ? 1 : 0);
    if (quiet) giveOption(p.work, 'Q');
    p.transfer.fields.fileRecords = records;
    printSendTime(p.transfer);
    return w.screen();
}

TEST(SendTime, DocumentedExamples) {
    struct Case {
        uint16_t records;
        uint8_t index;
        const char* second;
    };
    // Part seconds are not shown: one record at 19200 bps gives 0 secs. 479 records at that speed
    // stay just below a minute, 1000 at 300 bps show that minutes run past 59 without hours, and
    // 65535 is the largest count the field holds.
    const Case cases[] = {
        {100, 5, "Send time: 2 mins, 5 secs at 1200 bps \r\n"},
        {1, 0, "Send time: 0 mins, 12 secs at 110 bps \r\n"},
        {1, 9, "Send time: 0 mins, 0 secs at 19200 bps \r\n"},
        {1000, 1, "Send time: 76 mins, 55 secs at 300 bps \r\n"},
        {0, 6, "Send time: 0 mins, 0 secs at 2400 bps \r\n"},
        {479, 9, "Send time: 0 mins, 59 secs at 19200 bps \r\n"},
        {65535, 8, "Send time: 204 mins, 47 secs at 9600 bps \r\n"},
    };
    for (const Case& c : cases) {
        const std::string s = sendTime(c.records, c.index);
        EXPECT_EQ(s,
                  "File open: " + std::to_string(c.records) + " records\r\n" + c.second + "To cancel: use CTL-X\r\n");
    }
}

TEST(SendTime, HexCountsAndQuiet) {
    // 100 is 64H, shown with four digits. Q takes away the CTL-X line, which fits a transfer that
    // ignores that key.
    EXPECT_EQ(sendTime(100, 5, true, true),
              "File open: 100 (0064H) records\r\nSend time: 2 mins, 5 secs at 1200 bps \r\n");
}

TEST(SpeedName, EveryIndexAndAnIndexOutsideTheTable) {
    // The names stand in the order of the speed index, from 0 for 110 to 9 for 19200.
    const char* names[] = {"110", "300", "450", "600", "710", "1200", "2400", "4800", "9600", "19200"};
    for (int i = 0; i < 10; ++i) {
        World w;
        w.config().set_modemSpeedIndex(static_cast<uint8_t>(i));
        printSpeedName(w.program().transfer);
        EXPECT_EQ(w.screen(), std::string(names[i]) + " bps \r\n");
    }
    World w;
    // The table ends at index 9; a larger index shows the last name.
    w.config().set_modemSpeedIndex(200);
    printSpeedName(w.program().transfer);
    EXPECT_EQ(w.screen(), "19200 bps \r\n");
}

}  // namespace
}  // namespace vandro::sim
