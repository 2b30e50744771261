// Modem control: SET, DSC, BYE and the speaker texts.
#include <gtest/gtest.h>

#include "modem/modem_control.h"
#include "sim/sim_world.h"

namespace vandro::sim {
namespace {

TEST(InitSerialPort, ProgramsTheSelectedSpeedAndKeepsModemSpeedIndexInStep) {
    World w;
    Program& p = w.program();
    p.serial.lineSpeedIndex = 6;
    p.serial.lineDivisor = 48;
    // This starts out of step: the serial side's 6 must replace the 9, not the other way round.
    p.cfg.set_modemSpeedIndex(9);
    initSerialPort(p.modem);
    EXPECT_EQ(w.remote.speed(), 2400u);
    EXPECT_EQ(p.cfg.modemSpeedIndex(), 6);
    EXPECT_TRUE(w.remote.rts());
}

// Digits after the match are ignored: 3000 begins with 300, so it sets 300 with index 1. In each
// row speed times divisor is 115200, as in 2400 x 48.
TEST(Set, TakesTheFirstSpeedWhoseDigitsTheEntryBeginsWith) {
    struct Case {
        const char* entry;
        unsigned speed;
        uint16_t divisor;
        uint8_t index;
    } cases[] = {{"2400\r", 2400, 48, 6}, {"3000\r", 300, 384, 1}, {"1200\r", 1200, 96, 5}};
    for (const Case& c : cases) {
        World w;
        w.keys(std::string("SET\r") + c.entry);
        w.run({"D"});
        EXPECT_EQ(w.remote.speed(), c.speed) << c.entry;
        EXPECT_EQ(w.program().cfg.modemSpeedIndex(), c.index) << c.entry;
        EXPECT_EQ(w.program().serial.lineDivisor, c.divisor) << c.entry;
        // After the modem reset, AT and CR at the new speed, not shown.
        const std::string sent = w.remote.received();
        // Only the tail is compared, because the modem reset's commands come earlier in the same
        // record.
        EXPECT_EQ(sent.substr(sent.size() - 3), "AT\r") << c.entry;
        EXPECT_EQ(w.screen().find("AT\r\r\n"), std::string::npos);
    }
}

TEST(Set, RefusesOtherEntriesAndAsksAgain) {
    World w;
    // 30 is too short to begin with any speed, and the bare return is empty; each is refused and
    // the question repeated until 300 fits.
    w.keys("SET\r30\r\r300\r");
    w.run({"D"});
    const std::string question = "Input Baud Rate (300, 1200,2400): ";
    const std::string refusal = "++ Incorrect entry ++\r\n\x07";
    EXPECT_NE(w.screen().find(question + "30\r\n" + refusal + question + "\r\n" + refusal + question + "300\r\n"),
              std::string::npos);
    EXPECT_EQ(w.remote.speed(), 300u);
}

TEST(Dsc, DropsTheLineResetsTheModemAndReturns) {
    World w;
    w.keys("DSC\r");
    w.run({"D"});
    const std::string s = w.screen();
    const std::string disconnected = "\r\n<< DISCONNECTED >>\x07\r\n";
    // Once for the D command line, once for DSC.
    const size_t first = s.find(disconnected);
    ASSERT_NE(first, std::string::npos);
    // Searching from one past the first match makes this a second occurrence.
    EXPECT_NE(s.find(disconnected, first + 1), std::string::npos);
    EXPECT_EQ(w.remote.dtrHistory().size(), 4u);
    EXPECT_NE(w.remote.received().find("ATZ\rAT Q0 E0 M1 S7=12 S0=254\r"), std::string::npos);
}

TEST(Bye, WaitsDrainsDropsAndExits) {
    World w;
    w.keys("BYE\r");
    w.remote.send("NO CARRIER\r\n", 2500ms);
    const auto status = w.run({"D"});
    EXPECT_EQ(status, 0);
    EXPECT_NE(w.screen().find("\r\n<< Exit to CP/M >>\r\n"), std::string::npos);
    EXPECT_EQ(w.remote.dtrHistory().size(), 4u);
}

TEST(Bye, TheSmartModemWaitsAndDrainsFirstWithoutFlagsItDropsAtOnce) {
    auto byeDelay = [](uint8_t smartModem) {
        World w;
        w.config().set_smartModem(smartModem);
        w.keys("BYE\r");
        EXPECT_EQ(w.run({"D"}), 0);
        const auto& dtr = w.remote.dtrHistory();
        // ASSERT needs a function returning void, so the lambda checks with EXPECT and tests the
        // size again before indexing.
        EXPECT_EQ(dtr.size(), 4u);
        // From the end of D's drop (and its 2 s modem reset) to BYE's drop.
        return dtr.size() == 4 ? dtr[2].at - dtr[1].at : Micros(0);
    };
    // 2500 ms has room for the 2 s reset after D's drop but not for another 2 s wait. The smart
    // modem's 6 s are that reset, BYE's wait and its drain.
    EXPECT_LT(byeDelay(0), 2500ms);
    EXPECT_GE(byeDelay(0xFF), 2000ms + 2000ms + 2000ms);
}

TEST(Speaker, TextsOnlyWhenTheStateChanges) {
    World w;
    Program& p = w.program();
    speakerOn(p.modem);
    // The speaker counts as on at the start, so this call sends nothing. Of the four calls two
    // change the state, hence two texts.
    EXPECT_EQ(w.remote.received(), "");
    speakerOff(p.modem);
    speakerOff(p.modem);
    speakerOn(p.modem);
    EXPECT_EQ(w.remote.received(), "ATM0\rATM1\r");
}

}  // namespace
}  // namespace vandro::sim
