// XMODEM receive in the simulated world: the R command against a scripted sender,
// with the protocol's error paths.
#include <gtest/gtest.h>

#include "transfer/transfer_fixture.h"

namespace vandro::sim {
namespace {

const std::string kCancelled = "\r\n\n++ RECEIVED FILE CANCELLED ++\r\n\x07++ UNFINISHED FILE DELETED ++\r\n";

TEST(XmodemReceive, CrcFileArrivesWholeAndEndsCompleted) {
    World w;
    const std::string data = deterministicData(300);
    XmodemSender sender(w.remote, data);
    w.run({"R", "FOO.TXT"});
    EXPECT_TRUE(sender.done);
    EXPECT_TRUE(sender.crc);
    EXPECT_EQ(sender.startRequests, "C");
    EXPECT_EQ(w.readFile('A', "FOO.TXT"), padToRecords(data));
    EXPECT_TRUE(
        afterBanner(w).starts_with("File open, ready to receive\r\nCRC in effect\r\nWaiting....."
                                   "\rReceived # 1 \rReceived # 2 \rReceived # 3 \r\n[Transfer completed]\r\n\x07"))
        << afterBanner(w);
    // Each record is acknowledged; the first EOT is answered with NAK, the second
    // with ACK.
    EXPECT_EQ(w.remote.received(), "C\x06\x06\x06\x15\x06");
}

TEST(XmodemReceive, ChecksumModeAsksWithNak) {
    World w;
    w.config().set_crcMode(0);
    const std::string data = deterministicData(129);
    XmodemSender sender(w.remote, data);
    w.run({"R", "FOO.TXT"});
    EXPECT_TRUE(sender.done);
    EXPECT_FALSE(sender.crc);
    EXPECT_EQ(w.remote.received().substr(0, 1), "\x15");
    EXPECT_TRUE(contains(w.screen(), "Checksum in effect\r\nWaiting....."));
    EXPECT_EQ(w.readFile('A', "FOO.TXT"), padToRecords(data));
}

TEST(XmodemReceive, EotAtOnceMakesAnEmptyFile) {
    World w;
    XmodemSender sender(w.remote, "");
    w.run({"R", "EMPTY.DAT"});
    EXPECT_TRUE(sender.done);
    EXPECT_EQ(w.readFile('A', "EMPTY.DAT"), "");
    EXPECT_EQ(w.remote.received(), "C\x15\x06");
    EXPECT_FALSE(contains(w.screen(), "Received #"));
    EXPECT_TRUE(contains(w.screen(), "[Transfer completed]"));
}

// One bad frame on the first attempt of record 2; the retry goes through.
struct BadFrameCase {
    const char* what;
    bool crc;
    std::function<void(std::string&)> damage;
    const char* message;
};

TEST(XmodemReceive, ABadFrameIsReportedNakedAndRetried) {
    const BadFrameCase cases[] = {
        {"complement", true, [](std::string& f) { f[2] = static_cast<char>(f[2] ^ 0x01); },
         "\r\n++ Bad record # in header 1 ++\r\n"},
        {"data byte under CRC", true, [](std::string& f) { f[50] = static_cast<char>(f[50] ^ 0x10); },
         "\r\n++ CRC error 1 ++\r\n"},
        {"CRC bytes swapped", true, [](std::string& f) { std::swap(f[131], f[132]); }, "\r\n++ CRC error 1 ++\r\n"},
        {"data byte under checksum", false, [](std::string& f) { f[10] = static_cast<char>(f[10] + 1); },
         "\r\n++ CHECKSUM error 1 ++\r\n"},
        {"checksum byte", false, [](std::string& f) { f[131] = static_cast<char>(f[131] ^ 0x80); },
         "\r\n++ CHECKSUM error 1 ++\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.config().set_crcMode(c.crc ? 0xFF : 0);
        // Distinct CRC bytes so that swapping them matters.
        std::string data = deterministicData(384, 7);
        XmodemSender sender(w.remote, data);
        sender.alter = [&](int record, int attempt, const std::string& frame) {
            std::string f = frame;
            if (record == 2 && attempt == 1) c.damage(f);
            return f;
        };
        w.run({"R", "FOO.TXT"});
        EXPECT_TRUE(sender.done);
        EXPECT_EQ(sender.naks, 1);
        EXPECT_TRUE(contains(w.screen(), std::string("\rReceived # 1 ") + c.message + "\rReceived # 2 "))
            << afterBanner(w);
        EXPECT_EQ(w.readFile('A', "FOO.TXT"), padToRecords(data));
    }
}

// A frame with a byte after its last check byte is not the frame sent: the sender
// waits for the answer before it sends more. Cases whose check value matches by
// chance (a doubled data byte that shifts the frame) are refused as well.
TEST(XmodemReceive, AFrameWithAByteAfterItIsRefused) {
    const auto doubled = [](size_t at) {
        return [at](std::string& f) { f.insert(f.begin() + 3 + static_cast<long>(at), f[3 + at]); };
    };
    struct Case {
        const char* what;
        bool crc;
        size_t blockSize;
        unsigned seed;
        std::function<void(std::string&)> damage;
        const char* message;
    };
    const Case cases[] = {
        // These seeds' data keep the check value when the byte is doubled.
        {"doubled byte under CRC", true, 128, 4961, doubled(40), "\r\n++ CRC error 1 ++\r\n"},
        {"doubled byte under checksum", false, 128, 2, doubled(92), "\r\n++ CHECKSUM error 1 ++\r\n"},
        {"stray byte after a record", true, 128, 1, [](std::string& f) { f += 'x'; }, "\r\n++ CRC error 1 ++\r\n"},
        {"stray byte after a 1K block", true, 1024, 1, [](std::string& f) { f += 'x'; }, "\r\n++ CRC error 1 ++\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.config().set_crcMode(c.crc ? 0xFF : 0);
        const std::string data = deterministicData(c.blockSize, c.seed);
        std::string shifted = xmodemFrame(1, data, c.crc, c.blockSize);
        c.damage(shifted);
        const size_t checkAt = 3 + c.blockSize;
        const std::string seen = shifted.substr(3, c.blockSize);
        if (c.crc) {
            ASSERT_EQ(crc16(seen + shifted.substr(checkAt, 2)), 0) << "the damage must keep the CRC";
        } else {
            ASSERT_EQ(checksum8(seen), static_cast<uint8_t>(shifted[checkAt])) << "the damage must keep the sum";
        }
        XmodemSender sender(w.remote, data);
        if (c.blockSize == 1024) sender.longBlock = [](int) { return true; };
        sender.alter = [&](int, int attempt, const std::string& frame) { return attempt == 1 ? shifted : frame; };
        w.run({"R", "FOO.TXT"});
        EXPECT_TRUE(sender.done);
        EXPECT_EQ(sender.naks, 1);
        EXPECT_EQ(w.readFile('A', "FOO.TXT"), data);
        EXPECT_TRUE(contains(w.screen(), std::string("Waiting.....") + c.message + "\rReceived # 1 "))
            << afterBanner(w);
    }
}

TEST(XmodemReceive, CrcBytesInTheWrongOrderFailWhenTheyDiffer) {
    // The first record's CRC bytes as a real sender would get them wrong.
    const std::string data = deterministicData(128, 3);
    const uint16_t crc = crc16(data);
    ASSERT_NE(crc >> 8, crc & 0xFF);
    World w;
    XmodemSender sender(w.remote, data);
    sender.alter = [](int, int attempt, const std::string& frame) {
        std::string f = frame;
        if (attempt < 3) std::swap(f[131], f[132]);
        return f;
    };
    w.run({"R", "FOO.TXT"});
    EXPECT_EQ(count(w.screen(), "++ CRC error "), 2u);
    EXPECT_TRUE(sender.done);
}

TEST(XmodemReceive, ARepeatedRecordIsAcknowledgedAndDropped) {
    World w;
    const std::string data = deterministicData(128 * 4);
    XmodemSender sender(w.remote, data);
    sender.repeatAfterAck = {2};
    w.run({"R", "FOO.TXT"});
    EXPECT_TRUE(sender.done);
    EXPECT_EQ(w.readFile('A', "FOO.TXT"), data);
    EXPECT_EQ(w.remote.received(), "C" + std::string(5, '\x06') + "\x15\x06");  // 4 records, the repeat, EOT
    EXPECT_FALSE(contains(w.screen(), "++"));
}

TEST(XmodemReceive, AFirstRecordNumberedZeroCountsAsARepeat) {
    World w;
    const std::string data = deterministicData(128);
    XmodemSender sender(w.remote, data);
    // Record 0 is acknowledged; the sender then sends record 1.
    sender.alter = [&](int, int attempt, const std::string& frame) {
        return attempt == 1 ? xmodemFrame(0, "ignored", true) : frame;
    };
    sender.repeatAfterAck = {1};
    w.run({"R", "FOO.TXT"});
    EXPECT_EQ(w.readFile('A', "FOO.TXT"), data);
    EXPECT_FALSE(contains(w.screen(), "++"));
}

TEST(XmodemReceive, AnOutOfStepRecordCancelsAndDeletesThePartialFile) {
    World w;
    const std::string data = deterministicData(128 * 40);
    XmodemSender sender(w.remote, data);
    sender.alter = [&](int record, int, const std::string& frame) {
        return record == 35 ? xmodemFrame(37, data.substr(0, 128), true) : frame;
    };
    w.run({"R", "FOO.TXT"});
    EXPECT_FALSE(sender.done);
    EXPECT_EQ(sender.cancels, 1);
    EXPECT_TRUE(contains(w.screen(), "\rReceived # 34 " + kCancelled));
    EXPECT_FALSE(w.fileExists('A', "FOO.TXT"));
    // The cancel tells the sender after a quiet line, then a space.
    EXPECT_EQ(w.remote.received().substr(w.remote.received().size() - kCancelSequence.size() - 1),
              kCancelSequence + " ");
}

TEST(XmodemReceive, RecordNumbersWrapAt256) {
    World w;
    w.config().set_showHexCounts(1);
    const std::string data = deterministicData(128 * 257 + 5);
    XmodemSender sender(w.remote, data);
    std::vector<int> numbers;
    sender.alter = [&](int, int, const std::string& frame) {
        numbers.push_back(static_cast<uint8_t>(frame[1]));
        return frame;
    };
    w.run({"R", "BIG.DAT"});
    EXPECT_TRUE(sender.done);
    EXPECT_EQ(numbers[255], 0);
    EXPECT_EQ(numbers[256], 1);
    EXPECT_TRUE(contains(w.screen(), "\rReceived # 1 (0001H) "));
    EXPECT_TRUE(contains(w.screen(), "\rReceived # 256 (0100H) \rReceived # 257 (0101H) \rReceived # 258 (0102H) "));
    EXPECT_EQ(w.readFile('A', "BIG.DAT"), padToRecords(data));
}

TEST(XmodemReceive, SixthTimeoutSwitchesToChecksumForTheRestOfTheRun) {
    World w;
    XmodemSender sender(w.remote, deterministicData(200));
    sender.checksumOnly = true;
    // From terminal mode back to the prompt, and a second receive.
    w.keysAfter("[Transfer completed]\r\n\x07", "\x05");
    w.keysAfter("COMMAND: ", "R BAR.TXT\r");
    auto second = std::make_unique<XmodemSender>(w.remote, "next");
    w.remote.onReceive([&](Remote&, uint8_t b) {
        if (sender.done)
            second->onByte(b);
        else
            sender.onByte(b);
    });
    w.run({"R", "FOO.TXT"});
    EXPECT_TRUE(sender.done);
    EXPECT_FALSE(sender.crc);
    EXPECT_EQ(sender.startRequests.substr(0, 7), "CCCCCC\x15");
    const std::string first = w.screen().substr(0, w.screen().find("[Transfer completed]"));
    EXPECT_EQ(count(first, "++ Timeout "), 6u);
    EXPECT_TRUE(contains(first, "\r\n++ Timeout 6 ++\r\n** Switching to Checksum mode **\r\x07\n"));
    EXPECT_EQ(w.config().crcMode(), 0);
    EXPECT_GE(w.elapsed(), 60s);  // six waits of ten seconds, in no real time

    // The next receive of the run starts in checksum mode.
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(second->crc);
    const std::string next = w.screen().substr(w.screen().find("R BAR.TXT"));
    EXPECT_TRUE(contains(next, "Checksum in effect\r\n"));
    EXPECT_EQ(w.readFile('A', "BAR.TXT"), padToRecords("next"));
}

TEST(XmodemReceive, OtherErrorsMoveTheCountPastSixWithoutSwitching) {
    World w;
    XmodemSender sender(w.remote, deterministicData(128));
    // Six bad headers before the sender gives up on 'C' (it answers none after that).
    sender.alter = [](int, int attempt, const std::string& frame) {
        std::string f = frame;
        if (attempt <= 6) f[2] = 0;
        return f;
    };
    w.run({"R", "FOO.TXT"});
    EXPECT_TRUE(sender.done);
    EXPECT_FALSE(contains(w.screen(), "Switching"));
    EXPECT_EQ(w.config().crcMode(), 0xFF);
}

std::function<std::string(int, int, const std::string&)> alwaysBad() {
    return [](int, int, const std::string& frame) {
        std::string f = frame;
        f[40] = static_cast<char>(f[40] ^ 1);
        return f;
    };
}

TEST(XmodemReceive, NinthErrorCancelsWhenAutoAbortIsOn) {
    World w;
    w.config().set_autoAbortOnErrors(0xFF);
    XmodemSender sender(w.remote, deterministicData(128));
    sender.alter = alwaysBad();
    w.run({"R", "FOO.TXT"});
    EXPECT_EQ(count(w.screen(), "++ CRC error "), 9u);
    EXPECT_TRUE(contains(w.screen(), "++ CRC error 9 ++\r\n" + kCancelled));
    EXPECT_FALSE(contains(w.screen(), "Multiple errors"));
    EXPECT_EQ(sender.cancels, 1);
    EXPECT_FALSE(w.fileExists('A', "FOO.TXT"));
}

TEST(XmodemReceive, NinthErrorAsksQuitOrRetryWhenAutoAbortIsOff) {
    World w;
    w.config().set_autoAbortOnErrors(0);
    XmodemSender sender(w.remote, deterministicData(128));
    sender.alter = alwaysBad();
    const std::string ask = "\r\nMultiple errors encountered.\r\nType Q to quit, R to retry:  \x07";
    w.keysAfter(ask, "x");  // not an answer: asked again
    w.keysAfter(ask, "r");
    w.keysAfter(ask, "Q");
    w.run({"R", "FOO.TXT"});
    const std::string s = w.screen();
    EXPECT_EQ(count(s, ask), 3u);
    EXPECT_TRUE(contains(s, "++ CRC error 9 ++\r\n" + ask + "\r\n" + ask + "\r\n\r\n++ CRC error 1 ++\r\n"));
    // After R the count starts again at 1 and the next prompt comes at the ninth error.
    EXPECT_EQ(count(s, "++ CRC error 9 ++"), 2u);
    EXPECT_TRUE(contains(s, ask + "\r\n" + kCancelled));
    // A retry sends no NAK of its own: nine NAKs for nine errors, twice.
    EXPECT_EQ(sender.naks, 18);
}

TEST(XmodemReceive, QuietModeRetriesAndLimitsTheSameWithoutMessages) {
    World w;
    w.config().set_autoAbortOnErrors(0xFF);
    XmodemSender sender(w.remote, deterministicData(128));
    sender.alter = alwaysBad();
    w.run({"RQ", "FOO.TXT"});
    EXPECT_EQ(sender.naks, 9);
    EXPECT_EQ(sender.cancels, 1);
    const std::string s = afterBanner(w);
    EXPECT_TRUE(contains(s, "Waiting....."));
    EXPECT_FALSE(contains(s, "CRC error"));
    EXPECT_FALSE(contains(s, "File open"));
    EXPECT_FALSE(contains(s, "CRC in effect"));
    EXPECT_TRUE(contains(s, kCancelled));
}

TEST(XmodemReceive, StrayBytesBeforeSohAreScannedOver) {
    World w;
    const std::string data = deterministicData(128);
    XmodemSender sender(w.remote, data);
    // The first byte and 158 more noise bytes: SOH is the 160th attempt.
    sender.alter = [](int, int attempt, const std::string& frame) {
        return attempt == 1 ? std::string(159, 'x') + frame : frame;
    };
    w.run({"R", "FOO.TXT"});
    EXPECT_EQ(w.readFile('A', "FOO.TXT"), data);
    EXPECT_FALSE(contains(w.screen(), "not SOH"));
    EXPECT_EQ(sender.naks, 0);
}

TEST(XmodemReceive, OneHundredSixtyStrayBytesAreAnError) {
    World w;
    const std::string data = deterministicData(128);
    XmodemSender sender(w.remote, data);
    sender.alter = [](int, int attempt, const std::string& frame) {
        return attempt == 1 ? std::string(159, 'x') + "y" + frame : frame;
    };
    w.run({"R", "FOO.TXT"});
    EXPECT_TRUE(contains(w.screen(), "\r\n79H received not SOH - 1 ++\r\n"));
    EXPECT_TRUE(sender.done);
    EXPECT_EQ(w.readFile('A', "FOO.TXT"), data);
}

// One CAN where a record should begin may be noise and is scanned over; two in a
// row are the sender's cancel (lrzsz sends ten and ten backspaces when it gives up).
TEST(XmodemReceive, TwoCansFromTheSenderCancelOneIsScannedOver) {
    for (const std::string& before : {std::string("\x18"), std::string("x\x18"), kCancelSequence}) {
        SCOPED_TRACE(before.size());
        World w;
        const std::string data = deterministicData(256);
        XmodemSender sender(w.remote, data);
        sender.alter = [&](int record, int attempt, const std::string& frame) {
            return record == 2 && attempt == 1 ? before + frame : frame;
        };
        w.run({"R", "FOO.TXT"});
        if (before == kCancelSequence) {
            EXPECT_TRUE(contains(w.screen(), "\rReceived # 1 " + kCancelled));
            EXPECT_FALSE(w.fileExists('A', "FOO.TXT"));
        } else {
            EXPECT_TRUE(sender.done);
            EXPECT_EQ(w.readFile('A', "FOO.TXT"), data);
            EXPECT_FALSE(contains(w.screen(), "++"));
        }
    }
}

TEST(XmodemReceive, ALostSohBeforeRecordFourIsNotTakenForTheEnd) {
    // Record 4 without its SOH starts with 0x04, the EOT byte; the rest of the frame
    // follows at once, which no real EOT does.
    World w;
    const std::string data = deterministicData(128 * 6);
    XmodemSender sender(w.remote, data);
    sender.alter = [](int record, int attempt, const std::string& frame) {
        return record == 4 && attempt == 1 ? frame.substr(1) : frame;
    };
    w.run({"R", "FOO.TXT"});
    EXPECT_TRUE(sender.done);
    EXPECT_EQ(sender.naks, 1);
    EXPECT_EQ(w.readFile('A', "FOO.TXT"), data);
    EXPECT_TRUE(contains(w.screen(), "\rReceived # 6 \r\n[Transfer completed]"));
}

// An EOT that the line makes in place of a lost block, with silence after it, is
// answered with NAK and counts no error; the block that comes again takes it back,
// so a second such EOT later in the file is asked about as well.
TEST(XmodemReceive, AStrayEotIsNoEndOfTheFile) {
    struct Case {
        const char* what;
        bool crc;
        size_t blockSize;
    };
    for (const Case& c : {Case{"CRC", true, 128}, Case{"checksum", false, 128}, Case{"1K blocks", true, 1024}}) {
        SCOPED_TRACE(c.what);
        World w;
        w.config().set_crcMode(c.crc ? 0xFF : 0);
        const std::string data = deterministicData(c.blockSize * 5, 3);
        XmodemSender sender(w.remote, data);
        if (c.blockSize == 1024) sender.longBlock = [](int) { return true; };
        sender.alter = [](int block, int attempt, const std::string& frame) {
            return (block == 2 || block == 4) && attempt == 1 ? std::string(1, kEot) : frame;
        };
        w.run({"R", "FOO.TXT"});
        EXPECT_TRUE(sender.done);
        EXPECT_EQ(sender.naks, 2);
        EXPECT_EQ(w.readFile('A', "FOO.TXT"), data);
        EXPECT_FALSE(contains(w.screen(), "++")) << afterBanner(w);
    }
}

TEST(XmodemReceive, TheEndIsTheEotThatComesAfterTheNakWithTheUsualErrorsBetween) {
    World w;
    const std::string data = deterministicData(256);
    XmodemSender sender(w.remote, data);
    // The answer to the first EOT is lost: the sender waits, the wait for the next
    // block times out as any other, and the sender answers that NAK with EOT.
    bool lost = false;
    w.remote.onReceive([&](Remote&, uint8_t b) {
        if (b == kNak && !lost) {
            lost = true;
            return;
        }
        sender.onByte(b);
    });
    w.run({"R", "FOO.TXT"});
    EXPECT_TRUE(sender.done);
    EXPECT_EQ(w.readFile('A', "FOO.TXT"), data);
    EXPECT_EQ(w.remote.received(), "C\x06\x06\x15\x15\x06");
    EXPECT_TRUE(contains(w.screen(), "\rReceived # 2 \r\n++ Timeout 1 ++\r\n\r\n[Transfer completed]"))
        << afterBanner(w);
}

// A line that never falls silent (a byte every 5 ms for ten minutes) holds neither
// the start of a receive nor its cancel.
TEST(XmodemReceive, AFloodingLineHoldsNeitherTheStartNorTheCancel) {
    World w;
    w.remote.sendPaced(std::string(120000, 'x'), 5ms);
    w.keysAfter("Waiting.....", "\x18");
    w.run({"R", "FOO.TXT"});
    EXPECT_TRUE(contains(afterBanner(w), "File open, ready to receive\r\nCRC in effect\r\nWaiting....."));
    EXPECT_TRUE(contains(w.screen(), kCancelled + "\r\nA>>COMMAND: "));
    EXPECT_FALSE(w.fileExists('A', "FOO.TXT"));
    EXPECT_LT(w.elapsed(), 30s);
}

TEST(XmodemReceive, CtlXCancelsAndDeletesThePartialFile) {
    World w;
    XmodemSender sender(w.remote, deterministicData(128 * 100));
    // A slow sender, so that the key comes in the middle.
    sender.replyDelay = 100ms;
    w.keysAt(3s, "\x18");
    w.run({"R", "FOO.TXT"});
    EXPECT_EQ(sender.cancels, 1);
    EXPECT_FALSE(sender.done);
    EXPECT_TRUE(contains(w.screen(), kCancelled));
    EXPECT_FALSE(w.fileExists('A', "FOO.TXT"));
}

TEST(XmodemReceive, QuietTransferIgnoresCtlXAndOtherKeysAreSwallowed) {
    for (const std::string& command : {std::string("RQ"), std::string("R")}) {
        World w;
        const std::string data = deterministicData(128 * 50);
        XmodemSender sender(w.remote, data);
        sender.replyDelay = 100ms;
        w.keysAt(2s, command == "RQ" ? "\x18" : "a");
        w.run({command, "FOO.TXT"});
        EXPECT_TRUE(sender.done) << command;
        EXPECT_EQ(w.readFile('A', "FOO.TXT"), data);
        EXPECT_FALSE(contains(w.screen(), "CANCELLED"));
    }
}

TEST(XmodemReceive, ViewShowsRecordDataWithoutProgress) {
    World w;
    const std::string data = "Hello\r\nworld\x1B\x7F";
    XmodemSender sender(w.remote, data);
    w.run({"RV", "FOO.TXT"});
    EXPECT_TRUE(sender.done);
    const std::string s = afterBanner(w);
    EXPECT_TRUE(contains(s, "Hello\r\nworld(1B)(7F)(1A)(1A)"));
    EXPECT_FALSE(contains(s, "Received #"));
    EXPECT_FALSE(contains(s, "CRC in effect"));
    // The header and check bytes are not part of the plain view.
    EXPECT_FALSE(contains(s, "(01)"));
}

TEST(XmodemReceive, ReceiveViewShowsEveryByte) {
    World w;
    w.config().set_crcMode(0);
    XmodemSender sender(w.remote, std::string(128, 'A'));
    w.run({"RR", "FOO.TXT"});
    // SOH, number, complement, the data, the checksum, then EOT.
    EXPECT_TRUE(contains(w.screen(), "(01)(01)(FE)" + std::string(128, 'A') + "(80)\rReceived # 1 (04)"));
}

TEST(XmodemReceive, AnExistingFileIsErasedOnlyWithY) {
    World keep;
    keep.writeFile('A', "FOO.TXT", "old");
    XmodemSender idle(keep.remote, "new");
    keep.keysAfter("(Y/N): ", "n");
    keep.run({"R", "FOO.TXT"});
    EXPECT_TRUE(contains(afterBanner(keep), "File exists - erase?  (Y/N): \x07N"));
    EXPECT_EQ(keep.readFile('A', "FOO.TXT"), "old");
    EXPECT_EQ(keep.remote.received(), "");

    World erase;
    erase.writeFile('A', "FOO.TXT", "old");
    XmodemSender sender(erase.remote, "new");
    erase.keysAfter("(Y/N): ", "y");
    erase.run({"R", "FOO.TXT"});
    EXPECT_TRUE(contains(afterBanner(erase), "File exists - erase?  (Y/N): \x07Y\r\nFile open, ready to receive"));
    EXPECT_EQ(erase.readFile('A', "FOO.TXT"), padToRecords("new"));
}

TEST(XmodemReceive, WildcardsAreRefusedBeforeAnythingGoesOnTheLine) {
    for (const char* name : {"A?.TXT", "*.TXT"}) {
        World w;
        w.run({"R", name});
        EXPECT_TRUE(contains(afterBanner(w), "++ NO WILDCARDS ALLOWED FOR TEXT FILES ++\r\n\x07")) << name;
        EXPECT_EQ(w.remote.received(), "");
    }
}

TEST(XmodemReceive, WhatIsOnTheLineBeforeTheStartIsDiscarded) {
    World w;
    // Noise that arrives while the file is made must not be taken for a record.
    w.remote.sendPaced("noise", 100ms, 1ms);
    const std::string data = deterministicData(128);
    XmodemSender sender(w.remote, data);
    w.run({"R", "FOO.TXT"});
    EXPECT_EQ(w.readFile('A', "FOO.TXT"), data);
    EXPECT_FALSE(contains(w.screen(), "++"));
}

TEST(XmodemReceive, DiskFullKeepsTheRecordsWritten) {
    World w;
    const std::string data = deterministicData(128 * 50);
    XmodemSender sender(w.remote, data);
    {
        FileSizeLimit limit(128 * 40);
        w.run({"R", "FOO.TXT"});
    }
    // 32 records go in the first burst, 8 of the second (at the EOT) before the
    // failing write.
    EXPECT_EQ(w.readFile('A', "FOO.TXT"), data.substr(0, 128 * 40));
    EXPECT_TRUE(contains(w.screen(), "\rReceived # 50 ++ DISK FULL, SAVING PARTIAL FILE ++\x07\r\n"));
    EXPECT_FALSE(contains(w.screen(), "CANCELLED"));
    EXPECT_EQ(sender.cancels, 1);
}

}  // namespace
}  // namespace vandro::sim
