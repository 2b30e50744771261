// XMODEM send in the simulated world: the S command against a scripted receiver.
#include <gtest/gtest.h>

#include "transfer/transfer_fixture.h"

namespace vandro::sim {
namespace {

const std::string kCancelled = "\r\n\n++ FILE CANCELLED ++\r\n\x07";

struct SendRun {
    World w;
    XmodemReceiver receiver{w.remote};
    explicit SendRun(const std::string& data, const std::string& start = "C") {
        w.writeFile('A', "FOO.TXT", data);
        receiver.attach();
        receiver.sendStartAt(1s, start);
    }
    std::string screen() const { return afterBanner(w); }
};

TEST(XmodemSend, CrcRequestSendsRecordsWithCrcAndEndsCompleted) {
    const std::string data = deterministicData(300);
    SendRun run(data);
    run.w.config().set_modemSpeedIndex(5);
    run.w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(run.receiver.done);
    EXPECT_EQ(run.receiver.data, padToRecords(data));
    EXPECT_EQ(run.receiver.frames.size(), 3u);
    EXPECT_EQ(run.receiver.frames[0].size(), 133u);
    EXPECT_TRUE(run.screen().starts_with(
        "File open: 3 records\r\nSend time: 0 mins, 3 secs at 1200 bps \r\nTo cancel: use CTL-X\r\n"
        "Waiting ready signal\r\n\r\nCRC request received\r\n"
        "\rSending # 1 \rSending # 2 \rSending # 3 \r\n[Transfer completed]\r\n\x07"))
        << run.screen();
    // The file sent is only read.
    EXPECT_EQ(run.w.readFile('A', "FOO.TXT"), data);
}

// T1K: 1K blocks to a CRC receiver, the last part under 1K in 128-byte records (the
// tail rule of the common 1K senders); a checksum receiver, and S without T1K, get
// 128-byte records only.
TEST(XmodemSend, OneKBlocksGoToACrcReceiverWithAShortTailInRecords) {
    struct Case {
        size_t size;
        std::string start;
        bool longBlocks;
        std::string blocks;  // 'K' a 1K block, 'r' a 128-byte one
    };
    const Case cases[] = {
        {100, "C", true, "r"},          {1024, "C", true, "K"},           {1152, "C", true, "Kr"},
        {1153, "C", true, "Krr"},       {1920, "C", true, "Krrrrrrr"},    {1921, "C", true, "KK"},
        {2900, "C", true, "KKrrrrrrr"}, {1024, "\x15", true, "rrrrrrrr"}, {1024, "C", false, "rrrrrrrr"},
    };
    for (const Case& c : cases) {
        const std::string data = deterministicData(c.size);
        SendRun run(data, c.start);
        run.w.program().transfer.sendLongBlocks = c.longBlocks;
        run.w.run({"S", "FOO.TXT"});
        std::string blocks;
        for (const std::string& frame : run.receiver.frames) blocks += frame[0] == '\x02' ? 'K' : 'r';
        EXPECT_EQ(blocks, c.blocks) << c.size << " bytes, start " << c.start;
        EXPECT_TRUE(run.receiver.done) << c.size;
        EXPECT_EQ(run.receiver.data, padToRecords(data)) << c.size;
        EXPECT_EQ(run.receiver.badFrames, 0) << c.size;
    }
}

TEST(XmodemSend, NakRequestSendsChecksums) {
    const std::string data = deterministicData(128);
    SendRun run(data, "\x15");
    run.w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(run.receiver.done);
    EXPECT_EQ(run.receiver.frames[0].size(), 132u);
    EXPECT_EQ(run.receiver.data, data);
    EXPECT_TRUE(contains(run.screen(), "Waiting ready signal\r\n\r\nGot checksum request\r\n\rSending # 1 "));
}

// A receiver started first has asked before S flushes the line: its request starts
// the send at once instead of the wait for its next one (which this receiver never
// sends, as a receiver that asks only every ten seconds would make the user wait).
TEST(XmodemSend, ARequestThatCameBeforeTheCommandStartsTheSend) {
    for (const std::string request : {"C", "\x15", "xC", "C\x15"}) {
        SCOPED_TRACE(request);
        const std::string data = deterministicData(200);
        World w;
        w.writeFile('A', "FOO.TXT", data);
        XmodemReceiver receiver{w.remote};
        receiver.attach();
        // After the start-up's modem reset, whose pauses take what the line says.
        receiver.sendStartAt(5s, request);
        w.keysAt(6s, "S FOO.TXT\r");
        w.run();
        EXPECT_TRUE(receiver.done) << afterBanner(w);
        EXPECT_EQ(receiver.data, padToRecords(data));
        EXPECT_LT(w.elapsed(), 8s);
    }
}

TEST(XmodemSend, AnEmptyFileSendsOnlyEot) {
    SendRun run("");
    run.w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(run.receiver.done);
    EXPECT_TRUE(run.receiver.frames.empty());
    EXPECT_EQ(run.w.remote.received(), "\x04");
    EXPECT_TRUE(contains(run.screen(), "File open: 0 records\r\n"));
    EXPECT_FALSE(contains(run.screen(), "Sending #"));
}

TEST(XmodemSend, AMissingFileIsAnErrorAbortWithoutCan) {
    World w;
    w.run({"S", "NONE.TXT"});
    EXPECT_TRUE(contains(afterBanner(w), "++ FILE NOT FOUND ++\x07\r\n"));
    EXPECT_EQ(w.remote.received(), "");
    EXPECT_TRUE(contains(afterBanner(w), "A>>COMMAND: "));
}

TEST(XmodemSend, TheFirstNakOfAFileIsNotReported) {
    // Two start NAKs: the second answers record 1 and passes silently; a later NAK
    // of the same record is reported with the count 2.
    const std::string data = deterministicData(256);
    SendRun run(data, "\x15\x15");
    run.receiver.answer = [](int frame, bool good) { return std::string(1, frame == 1 || !good ? 0x15 : 0x06); };
    run.w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(run.receiver.done);
    EXPECT_EQ(run.receiver.data, data);
    EXPECT_EQ(run.receiver.frames.size(), 4u);  // record 1 three times, then record 2
    EXPECT_EQ(count(run.screen(), "received not ACK"), 1u);
    EXPECT_TRUE(contains(run.screen(), "\rSending # 1 \rSending # 1 ++ NAK received not ACK - 2 ++\r\n\rSending # 1 "))
        << run.screen();
}

TEST(XmodemSend, StrayBytesUseUpAttemptsAndTheLastOneIsReported) {
    const std::string data = deterministicData(128);
    SendRun run(data);
    run.receiver.answer = [](int frame, bool) { return frame == 1 ? std::string(192, 'A') : std::string("\x06"); };
    run.w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(run.receiver.done);
    EXPECT_TRUE(contains(run.screen(), "\rSending # 1 ++ 41H received not ACK - 1 ++\r\n\rSending # 1 "));
    EXPECT_FALSE(contains(run.screen(), "TIMEOUT"));
}

TEST(XmodemSend, CanAmongTheAnswersIsJustAStrayByte) {
    const std::string data = deterministicData(128);
    SendRun run(data);
    run.receiver.answer = [](int frame, bool) { return frame == 1 ? std::string("\x18\x06") : std::string("\x06"); };
    run.w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(run.receiver.done);
    EXPECT_EQ(run.receiver.frames.size(), 1u);
    EXPECT_FALSE(contains(run.screen(), "++"));
}

TEST(XmodemSend, SilenceIsATimeoutPrintedEvenWhenQuietAndTheTenthCancels) {
    for (const std::string& command : {std::string("S"), std::string("SQ")}) {
        SCOPED_TRACE(command);
        SendRun run(deterministicData(128));
        run.receiver.answer = [](int, bool) { return std::string(); };
        run.w.run({command, "FOO.TXT"});
        const std::string s = run.screen();
        EXPECT_EQ(count(s, "\r++ TIMEOUT - no ACK - "), 10u);
        EXPECT_TRUE(contains(s, "\r++ TIMEOUT - no ACK - 10 ++\r\n" + kCancelled));
        EXPECT_EQ(run.receiver.frames.size(), 10u);
        EXPECT_EQ(run.receiver.cancels, 1);
        // 192 short units of silence each, about twelve seconds.
        EXPECT_GE(run.w.elapsed(), 10 * 11s);
        EXPECT_EQ(contains(s, "Sending #"), command == "S");
    }
}

TEST(XmodemSend, TenReportedNaksCancelWithCan) {
    SendRun run(deterministicData(128));
    run.receiver.answer = [](int, bool) { return std::string("\x15"); };
    run.w.run({"S", "FOO.TXT"});
    const std::string s = run.screen();
    // The first NAK passes unreported; the counts 2 to 10 are shown; 10 cancels.
    EXPECT_EQ(count(s, "++ NAK received not ACK - "), 9u);
    EXPECT_TRUE(contains(s, "++ NAK received not ACK - 10 ++\r\n" + kCancelled));
    EXPECT_EQ(run.receiver.frames.size(), 10u);
    EXPECT_EQ(run.receiver.cancels, 1);
}

TEST(XmodemSend, QuietUnreportedFailuresEndInSendFileCancelledWithoutCan) {
    SendRun run(deterministicData(128));
    run.receiver.answer = [](int, bool) { return std::string("\x15"); };
    run.w.run({"SQ", "FOO.TXT"});
    const std::string s = run.screen();
    EXPECT_FALSE(contains(s, "received not ACK"));
    EXPECT_TRUE(contains(s, "\r\n++ SEND-FILE CANCELLED ++\x07\r\n"));
    EXPECT_FALSE(contains(s, "FILE CANCELLED ++\r\n\x07"));
    EXPECT_EQ(run.receiver.frames.size(), 10u);
    EXPECT_EQ(run.receiver.cancels, 0);
    EXPECT_TRUE(contains(s, "A>>COMMAND: "));
}

TEST(XmodemSend, EotIsRepeatedUntilAcknowledged) {
    SendRun run(deterministicData(128));
    run.receiver.eotAnswer = [](int eot) { return std::string(1, eot < 4 ? 0x15 : 0x06); };
    run.w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(run.receiver.done);
    EXPECT_EQ(run.receiver.eots, 4);
    // The NAK of the first EOT asks for it again; of the later ones the first NAK of
    // the file is the one not reported.
    EXPECT_EQ(count(run.screen(), "received not ACK"), 1u);
    EXPECT_TRUE(contains(run.screen(), "++ NAK received not ACK - 2 ++\r\n\r\n[Transfer completed]")) << run.screen();
}

// A receiver that asks for the EOT again: the NAK of the first EOT counts no error,
// so a last record that needed ten attempts does not end in a cancel.
TEST(XmodemSend, TheNakOfTheFirstEotIsNoError) {
    SendRun run(deterministicData(128));
    run.receiver.answer = [](int frame, bool) { return std::string(1, frame < 10 ? 0x15 : 0x06); };
    run.receiver.eotAnswer = [](int eot) { return std::string(1, eot == 1 ? 0x15 : 0x06); };
    run.w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(run.receiver.done);
    EXPECT_EQ(run.receiver.eots, 2);
    EXPECT_TRUE(contains(run.screen(), "++ NAK received not ACK - 9 ++\r\n\rSending # 1 \r\n[Transfer completed]"))
        << run.screen();
    EXPECT_FALSE(contains(run.screen(), "CANCELLED"));
}

TEST(XmodemSend, ADoubledAckAnswersNoLaterRecord) {
    // The line doubles the ACK of record 1; record 2 is refused. The second ACK was
    // waiting before record 2 went out, so it is not record 2's answer: record 2 goes
    // again, and EOT only after it is acknowledged.
    SendRun run(deterministicData(256));
    run.receiver.answer = [](int frame, bool) {
        return std::string(frame == 1 ? "\x06\x06" : frame == 2 ? "\x15" : "\x06");
    };
    run.w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(run.receiver.done);
    ASSERT_EQ(run.receiver.frames.size(), 3u);
    EXPECT_EQ(run.receiver.frames[2], run.receiver.frames[1]);
    EXPECT_EQ(run.receiver.eots, 1);
    EXPECT_TRUE(contains(run.screen(), "\rSending # 1 \rSending # 2 \rSending # 2 \r\n[Transfer completed]"))
        << run.screen();
}

TEST(XmodemSend, Record256GoesOutAsZero) {
    const std::string data = deterministicData(128 * 257);
    SendRun run(data);
    run.w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(run.receiver.done);
    EXPECT_EQ(run.receiver.data, data);
    EXPECT_EQ(static_cast<uint8_t>(run.receiver.frames[255][1]), 0);
    EXPECT_EQ(static_cast<uint8_t>(run.receiver.frames[255][2]), 0xFF);
    EXPECT_TRUE(contains(run.screen(), "\rSending # 256 \rSending # 257 "));
}

TEST(XmodemSend, CtlXCancelsAndLeavesTheFileAlone) {
    const std::string data = deterministicData(128 * 100);
    SendRun run(data);
    run.receiver.replyDelay = 100ms;
    run.w.keysAt(3s, "\x18");
    run.w.run({"S", "FOO.TXT"});
    EXPECT_FALSE(run.receiver.done);
    EXPECT_EQ(run.receiver.cancels, 1);
    EXPECT_TRUE(contains(run.screen(), kCancelled));
    EXPECT_EQ(run.w.readFile('A', "FOO.TXT"), data);
}

TEST(XmodemSend, NoStartSignalCancelsAfterAHundredAttempts) {
    World w;
    w.writeFile('A', "FOO.TXT", "x");
    // Bytes that are not a start signal use up attempts as well.
    w.remote.sendPaced("zzzzz", 100ms, 1s);
    w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(contains(afterBanner(w), "Waiting ready signal\r\n\r\n" + kCancelled));
    EXPECT_GE(w.elapsed(), 90s);
    EXPECT_EQ(w.remote.received().substr(0, 1), "\x18");
}

TEST(XmodemSend, TwoCansAsStartSignalCancelOneIsAStrayByte) {
    SendRun cancelled("x", "\x18\x18");
    cancelled.w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(contains(cancelled.screen(), "Waiting ready signal\r\n\r\n" + kCancelled));
    EXPECT_TRUE(cancelled.receiver.frames.empty());

    SendRun noise("x",
                  "\x18"
                  "C");
    noise.w.run({"S", "FOO.TXT"});
    EXPECT_TRUE(noise.receiver.done);
    EXPECT_FALSE(contains(noise.screen(), "CANCELLED"));
}

// A receiver that gives up while the sender waits for its answer is heard at once,
// not sat out through the resends.
TEST(XmodemSend, TwoCansAmongTheAnswersCancel) {
    SendRun run(deterministicData(128 * 5));
    run.receiver.answer = [](int frame, bool) { return frame == 3 ? kCancelSequence : std::string("\x06"); };
    run.w.run({"S", "FOO.TXT"});
    EXPECT_EQ(run.receiver.frames.size(), 3u);
    EXPECT_TRUE(contains(run.screen(), "\rSending # 3 " + kCancelled)) << run.screen();
    EXPECT_EQ(run.w.readFile('A', "FOO.TXT"), deterministicData(128 * 5));
}

TEST(XmodemSend, QuietShowsTheSizeButNoProgress) {
    SendRun run(deterministicData(128));
    run.w.config().set_modemSpeedIndex(5);
    run.w.run({"SQ", "FOO.TXT"});
    EXPECT_TRUE(run.receiver.done);
    EXPECT_TRUE(
        run.screen().starts_with("File open: 1 records\r\nSend time: 0 mins, 1 secs at 1200 bps \r\n"
                                 "Waiting ready signal\r\n\r\n\r\n[Transfer completed]\r\n\x07"))
        << run.screen();
}

TEST(XmodemSend, SendViewShowsEverySentByte) {
    SendRun run(std::string(128, 'B'), "\x15");
    run.w.run({"SS", "FOO.TXT"});
    EXPECT_TRUE(contains(run.screen(), "\rSending # 1 (01)(01)(FE)" + std::string(128, 'B') + "(00)(04)"));
}

TEST(XmodemSend, ViewAloneShowsTheDataAndIsQuiet) {
    SendRun run("abc");
    run.w.run({"SV", "FOO.TXT"});
    EXPECT_TRUE(run.receiver.done);
    EXPECT_TRUE(contains(run.screen(), "Waiting ready signal\r\n\r\nabc(1A)(1A)"));
    EXPECT_FALSE(contains(run.screen(), "Sending #"));
    EXPECT_FALSE(contains(run.screen(), "CRC request received"));
}

}  // namespace
}  // namespace vandro::sim
