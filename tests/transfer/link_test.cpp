// The link primitives: waits in long and short units, ACK and '.' dropped while a
// name comes in, the views, the keyboard check.
#include <gtest/gtest.h>

#include "core/loop_entry.h"
#include "serial/serial.h"
#include "transfer/link.h"
#include "transfer/transfer_fixture.h"

namespace vandro::sim {
namespace {

TEST(ReceiveLinkByte, TimesOutAfterItsUnitsOfSilence) {
    World w;
    Program& p = prepared(w);
    // Ten long units last about ten seconds, so one long unit is one second.
    EXPECT_EQ(receiveLinkByte(p.transfer, 10), std::nullopt);
    EXPECT_GE(w.elapsed(), 9900ms);
    EXPECT_LE(w.elapsed(), 10100ms);
    const Micros before = w.elapsed();
    // This flag selects the short wait count: 39 against 624 is a sixteenth, so one unit drops
    // from a second to 62.5 ms.
    p.transfer.shortWaitUnit = 1;
    EXPECT_EQ(receiveLinkByte(p.transfer, 1), std::nullopt);
    EXPECT_NEAR(static_cast<double>((w.elapsed() - before).count()), 62500.0, 1000.0);
}

TEST(ReceiveLinkByte, ReturnsAByteAsSoonAsItArrivesWithAllEightBits) {
    World w;
    Program& p = prepared(w);
    w.remote.send("\xC1", 3s);
    // C1H has its top bit set; a receive that kept seven bits would return 41H.
    EXPECT_EQ(receiveLinkByte(p.transfer, 10), 0xC1);
    EXPECT_EQ(w.elapsed(), 3s);
}

TEST(WaitUnits, FollowTheClockSpeedWithItsSixteenBitWrap) {
    World w;
    // The clock speed must be set before prepared(), which works out both wait counts from it.
    w.config().set_clockSpeed(0);
    Program& p = prepared(w);
    // Clock speed 0 scales by 257 here: 624 * 257 is 160368, which leaves 29296 in sixteen bits.
    // The short count, 39 * 257 = 10023, fits without a wrap.
    EXPECT_EQ(p.work.command.longWaitCount, 29296);
    EXPECT_EQ(p.work.command.shortWaitCount, static_cast<uint16_t>(39 * 257));
    EXPECT_EQ(receiveLinkByte(p.transfer, 1), std::nullopt);
    EXPECT_NEAR(static_cast<double>(w.elapsed().count()), 1e6 * 29296 / 25584, 1000.0);
}

TEST(ReceiveLinkByte, DropsAckAndDotUnseenWhileANameComesIn) {
    World w;
    Program& p = prepared(w);
    // R puts received bytes on the screen, so a dropped byte that still reached the view would
    // show.
    giveOption(p.work, 'R');
    p.transfer.ignoreAckAndDot = 1;
    p.transfer.recordChecksum = 0;
    // The literal is in two parts because "\x06A" would be read as one hex escape.
    w.remote.send(
        "...\x06"
        "A");
    EXPECT_EQ(receiveLinkByte(p.transfer, 1), 'A');
    EXPECT_EQ(p.transfer.recordChecksum, 'A');
    EXPECT_EQ(w.screen(), "A");
}

TEST(View, ShowsBytesReadably) {
    World w;
    Program& p = prepared(w);
    giveOption(p.work, 'S');
    // The view writes the NUL, DEL, ESC and 8DH as hex in brackets but passes CR and 'x' as they
    // are, while the line carries all six bytes unchanged.
    for (uint8_t b : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{'\r'}, uint8_t{'x'}, uint8_t{0x1B}, uint8_t{0x8D}})
        sendLinkByte(p.transfer, b);
    EXPECT_EQ(w.screen(), "(00)(7F)\rx(1B)(8D)");
    EXPECT_EQ(w.remote.received(), sim::bytes({0x00, 0x7F, '\r', 'x', 0x1B, 0x8D}));
}

TEST(View, VShowsOnlyRecordDataAndRAndSAddTheRest) {
    struct Case {
        std::string options;
        bool sentOutside, receivedOutside;
    };
    for (const Case& c : {Case{"V", false, false}, Case{"VR", false, true}, Case{"VS", true, false}}) {
        World w;
        Program& p = prepared(w);
        for (char o : c.options) giveOption(p.work, static_cast<uint8_t>(o));
        // Both bytes wait on the line from the start: 'i' is read before the record data begins,
        // 'o' inside it.
        w.remote.send("io");
        sendLinkByte(p.transfer, 'a');
        receiveLinkByte(p.transfer, 1);
        p.transfer.fields.inRecordData = 1;
        sendLinkByte(p.transfer, 'b');
        receiveLinkByte(p.transfer, 1);
        // Data bytes show in both directions under each option, so the text ends in "bo"; VR puts
        // "i" before it and VS puts "a".
        const std::string expected = std::string(c.sentOutside ? "a" : "") + (c.receivedOutside ? "i" : "") + "bo";
        EXPECT_EQ(w.screen(), expected) << c.options;
    }
}

TEST(CheckKeyboardAbort, CtlXCancelsAnyOtherKeyIsSwallowed) {
    World w;
    Program& p = prepared(w);
    w.keys("a");
    checkKeyboardAbort(p.transfer);
    EXPECT_EQ(w.screen(), "");
    EXPECT_FALSE(w.keyReady());
    // A NUL key must not make the check wait for another key.
    w.keys(std::string(1, '\0'));
    checkKeyboardAbort(p.transfer);
    w.keys("\x18");
    EXPECT_THROW(checkKeyboardAbort(p.transfer), Abandoned);
    EXPECT_TRUE(contains(w.screen(), "++ FILE CANCELLED ++"));
    // After the cancel sequence one space goes out as well.
    EXPECT_EQ(w.remote.received(), kCancelSequence + " ");
}

TEST(CheckKeyboardAbort, DoesNothingInAQuietTransfer) {
    World w;
    Program& p = prepared(w);
    giveOption(p.work, 'Q');
    w.keys("\x18");
    checkKeyboardAbort(p.transfer);
    // The key is still waiting: in a quiet transfer the check does not even read the keyboard.
    EXPECT_TRUE(w.keyReady());
}

TEST(WaitForQuiet, DiscardsUntilOneUnitOfSilence) {
    World w;
    Program& p = prepared(w);
    w.remote.sendPaced("abcdef", 500ms);
    waitForQuiet(p.transfer);
    // Six bytes 500 ms apart span 2.5 s, and the unit of silence after the last adds one second.
    EXPECT_GE(w.elapsed(), 3500ms);
    EXPECT_FALSE(isReceiveReady(w.program().serial));
}

// A remote side that never falls silent (a byte every 10 ms for ten minutes): the
// wait gives up after a few seconds, and CTL-X is heard in it.
TEST(WaitForQuiet, GivesUpOnALineThatNeverFallsQuiet) {
    World w;
    Program& p = prepared(w);
    w.remote.sendPaced(std::string(60000, 'x'), 10ms);
    waitForQuiet(p.transfer);
    EXPECT_LT(w.elapsed(), 10s);
    const Micros given = w.elapsed();
    // keysAt takes the time of the world, not a delay, so the key is set from the moment the first
    // wait gave up. The flood lasts far beyond both waits.
    w.keysAt(given + 500ms, "\x18");
    EXPECT_THROW(waitForQuiet(p.transfer), Abandoned);
    EXPECT_TRUE(contains(w.screen(), "++ FILE CANCELLED ++"));
    EXPECT_LT(w.elapsed(), given + 10s);
}

}  // namespace
}  // namespace vandro::sim
