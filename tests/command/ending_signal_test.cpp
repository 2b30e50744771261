// Leaving by an ending signal (SIGTERM, SIGHUP, SIGQUIT): the program goes out
// through its own exit path, so the disk holds what DOS or a cancel would leave.
#include <gtest/gtest.h>

#include <csignal>

#include "sim/sim_world.h"
#include "sim/xmodem_peer.h"

namespace vandro::sim {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

std::string someData(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + i * 7 % 26));
    return s;
}

TEST(EndingSignal, DuringAReceiveLeavesNoFileOfThatName) {
    for (const int signal : kEndingSignals) {
        SCOPED_TRACE(signal);
        World w;
        w.writeFile('A', "OTHER.DAT", "untouched");
        XmodemSender sender(w.remote, someData(400000));
        sender.replyDelay = 10ms;
        // Past the first buffer flush: records on the disk and records in memory.
        w.endingSignalAt(3s + 100ms * 200, signal);
        EXPECT_EQ(w.run({"R", "BIG.DAT"}), 128 + signal);
        EXPECT_FALSE(sender.done);
        // The sender is told, as by a cancel, and stops.
        EXPECT_EQ(sender.cancels, 1);
        EXPECT_FALSE(w.fileExists('A', "BIG.DAT"));
        EXPECT_EQ(w.readFile('A', "OTHER.DAT"), "untouched");
    }
}

TEST(EndingSignal, DuringASendTellsTheReceiverAndOnlyThen) {
    World w;
    const std::string data = someData(400000);
    w.writeFile('A', "BIG.DAT", data);
    XmodemReceiver receiver(w.remote);
    receiver.attach();
    receiver.sendStartAt(1s, "C");
    receiver.replyDelay = 10ms;
    w.endingSignalAt(5s, SIGTERM);
    EXPECT_EQ(w.run({"S", "BIG.DAT"}), 128 + SIGTERM);
    EXPECT_FALSE(receiver.done);
    EXPECT_EQ(receiver.cancels, 1);
    EXPECT_EQ(w.readFile('A', "BIG.DAT"), data);

    // After the transfer, in terminal mode, there is nothing to cancel.
    World after;
    after.writeFile('A', "SMALL.DAT", "small");
    XmodemReceiver done(after.remote);
    done.attach();
    done.sendStartAt(1s, "C");
    after.endingSignalAt(10s, SIGTERM);
    EXPECT_EQ(after.run({"S", "SMALL.DAT"}), 128 + SIGTERM);
    EXPECT_TRUE(done.done);
    EXPECT_EQ(after.remote.received().find('\x18'), std::string::npos);
}

TEST(EndingSignal, DuringABatchReceiveKeepsTheFilesAlreadyComplete) {
    World w;
    BatchSender sender(w.remote, {{fcbName("FIRST.TXT"), "first"}, {fcbName("SECOND.DAT"), someData(400000)}});
    // The signal comes with the 500th acknowledgement, well into the second file.
    int acks = 0;
    sender.observe = [&](uint8_t b) {
        if (b == kAck && ++acks == 500) w.endingSignalAt(w.now(), SIGTERM);
    };
    EXPECT_EQ(w.run({"RB"}), 128 + SIGTERM);
    EXPECT_FALSE(sender.ended);
    EXPECT_EQ(w.readFile('A', "FIRST.TXT"), padToRecords("first"));
    EXPECT_FALSE(w.fileExists('A', "SECOND.DAT"));
}

TEST(EndingSignal, SavesAnOpenCaptureAsTheExitDoes) {
    for (const int signal : kEndingSignals) {
        SCOPED_TRACE(signal);
        World w;
        w.keys("\x19");  // capture on
        w.remote.sendAt(1s, "captured before the signal\r\n");
        w.endingSignalAt(2s, signal);
        EXPECT_EQ(w.run({"T", "CAPT.TXT"}), 128 + signal);
        const std::string text = "captured before the signal\r\n";
        const auto file = w.readFile('A', "CAPT.TXT");
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->size(), 128u);
        EXPECT_EQ(file->substr(0, text.size() + 1), text + "\x1A");
    }
}

TEST(EndingSignal, AnEmptyCaptureIsErasedAsTheExitDoes) {
    World w;
    w.endingSignalAt(2s, SIGHUP);
    EXPECT_EQ(w.run({"T", "CAPT.TXT"}), 128 + SIGHUP);
    EXPECT_FALSE(w.fileExists('A', "CAPT.TXT"));
    EXPECT_NE(w.screen().find("++ Nothing to save, erasing file ++\r\n\x07"), std::string::npos);
}

}  // namespace
}  // namespace vandro::sim
