// The serial driver's waiting rules and line operations, on the virtual clock.
#include <gtest/gtest.h>

#include "core/loop_entry.h"
#include "console/console.h"
#include "serial/serial.h"
#include "sim/sim_world.h"

namespace vandro::sim {
namespace {

TEST(ReceiveShort, TimesOutAfterTheScaledPollCount) {
    World w;
    EXPECT_FALSE(receiveShort(w.program().serial).has_value());
    EXPECT_EQ(w.elapsed(), 100000us);  // 2583 polls at the default clockSpeed
    World slow;
    slow.config().set_clockSpeed(0);
    EXPECT_FALSE(receiveShort(slow.program().serial).has_value());
    EXPECT_EQ(slow.elapsed(), Micros(100000LL * 16191 / 2583));
}

// Bytes given back (a remote's shell prompt read with a transfer's last frame) come
// before what the line has, to every reader, and a flush drops them too.
TEST(ReturnToLine, GivenBackBytesAreReadFirstAndFlushedWithTheRest) {
    World w;
    Serial& serial = w.program().serial;
    w.remote.send("cd");
    const uint8_t back[] = {'a', 'b'};
    returnToLine(serial, back, sizeof back);
    ASSERT_TRUE(isReceiveBuffered(serial));
    EXPECT_EQ(readData(serial), 'a');
    uint8_t got[4] = {};
    ASSERT_EQ(readWaiting(serial, got, sizeof got), 1u);
    EXPECT_EQ(got[0], 'b');
    ASSERT_TRUE(isReceiveReady(serial));
    EXPECT_EQ(readData(serial), 'c');

    returnToLine(serial, back, sizeof back);
    flushReceiver(serial);
    EXPECT_FALSE(isReceiveReady(serial));
}

TEST(ReceiveShort, ReturnsTheByteWithBit7Cleared) {
    World w;
    w.remote.send("\xC1", 50ms);
    const auto b = receiveShort(w.program().serial);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b, 'A');
    EXPECT_EQ(w.elapsed(), 50ms);
}

TEST(QuietDelay, LastsUntilTheStreamPausesForAWholeUnit) {
    World w;
    w.remote.sendPaced(std::string(20, 'x'), 50ms);  // a byte every 50 ms for one second
    quietDelay(w.program().serial, 3);
    // The stream ends at 950 ms; then three silent units of 100 ms.
    EXPECT_EQ(w.elapsed(), 950ms + 300ms);
}

// A remote that never pauses must not hold the program: the first wait goes on two
// seconds past its length, later ones end at their length until a wait finds the
// line quiet again.
TEST(QuietDelay, GivesUpOnALineThatNeverFallsQuiet) {
    World w;
    w.remote.sendPaced(std::string(2000, 'x'), 10ms);  // twenty seconds without a pause
    quietDelay(w.program().serial, 3);
    EXPECT_GE(w.elapsed(), 2300ms);
    EXPECT_LT(w.elapsed(), 2350ms);
    const Micros second = w.elapsed();
    quietDelay(w.program().serial, 10);
    EXPECT_LT(w.elapsed() - second, 1050ms);
    pauseFor(w.program().serial, 20s);  // past the stream's end
    quietDelay(w.program().serial, 1);  // finds the quiet
    const Micros quiet = w.elapsed();
    w.remote.sendPaced(std::string(500, 'x'), 10ms);
    quietDelay(w.program().serial, 1);
    EXPECT_GE(w.elapsed() - quiet, 2100ms);
}

TEST(ReadData, TakesEachReceivedByteOnceWithAllEightBits) {
    World w;
    w.remote.send("\xC1Q");
    Program& p = w.program();
    ASSERT_TRUE(isReceiveReady(p.serial));
    EXPECT_EQ(readData(p.serial), 0xC1);
    ASSERT_TRUE(isReceiveReady(p.serial));
    EXPECT_EQ(readData(p.serial), 'Q');
    EXPECT_FALSE(isReceiveReady(p.serial));
}

TEST(SendByte, CtlETypedWhileTheTransmitterWaitsAbandonsAndSendsNothing) {
    World w;
    w.remote.setAcceptingOutput(false);
    w.keys("x\x05");
    EXPECT_THROW(sendByte(w.program().serial, 'A'), Abandoned);
    EXPECT_EQ(w.remote.received(), "");
    EXPECT_EQ(w.screen(), "\r\n\x1BY");
}

TEST(SendByte, OtherKeysAreLostAndTheCallersByteGoesOut) {
    World w;
    w.remote.stallOutputUntil(1s);
    w.keys("xyz");
    sendByte(w.program().serial, 'A');
    EXPECT_EQ(w.remote.received(), "A");
    EXPECT_FALSE(w.program().host.keyReady());
    EXPECT_GE(w.elapsed(), 1s);
}

TEST(DropLine, BreaksThenDropsDtrForThreeQuietUnitsAndLeavesDtrAndRtsOn) {
    World w;
    dropLine(w.program().serial);
    const auto& breaks = w.remote.breakHistory();
    ASSERT_EQ(breaks.size(), 1u);
    EXPECT_EQ(breaks[0].from, 0ms);
    EXPECT_EQ(breaks[0].to, 300ms);
    const auto& dtr = w.remote.dtrHistory();
    ASSERT_EQ(dtr.size(), 2u);
    EXPECT_FALSE(dtr[0].on);
    EXPECT_EQ(dtr[0].at, 300ms);
    EXPECT_TRUE(dtr[1].on);
    EXPECT_EQ(dtr[1].at, 600ms);
    EXPECT_TRUE(w.remote.rts());
}

// What the remote sends during the break and the drop is discarded, each byte
// restarting its quiet unit; nothing is left pending. The break itself lasts its
// three units' time.
TEST(DropLine, DiscardsWhatComesMeanwhile) {
    World w;
    w.remote.send("ab", 150ms);
    w.remote.send("cd", 500ms);
    Program& p = w.program();
    dropLine(p.serial);
    EXPECT_EQ(w.remote.breakHistory().at(0).to, 300ms);
    EXPECT_EQ(w.remote.dtrHistory().at(0).at, 350ms);
    EXPECT_EQ(w.remote.dtrHistory().at(1).at, 700ms);
    EXPECT_FALSE(isReceiveReady(p.serial));
}

}  // namespace
}  // namespace vandro::sim
