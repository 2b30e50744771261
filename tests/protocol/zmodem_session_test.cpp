// Two engines against each other on a socket pair.
#include <gtest/gtest.h>

#include "zmodem_fixture.h"

namespace vandro::protocol::test {
namespace {

using namespace std::chrono_literals;
using Files = std::vector<std::pair<std::string, MemoryFile>>;

std::string everyByte() {
    std::string data;
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
    return data;
}

// Each file covers its own case: a long one, an empty one, one full of bytes that need care on the
// line, and one whose 8192 bytes end exactly on a subpacket boundary at 1K as well as at 8K. The
// last has no time, and none must arrive.
Files batch() {
    return {{"FIRST.BIN", {patterned(300000, 7), 1577934245}},
            {"EMPTY.TXT", {"", 1600000000}},
            {"BYTES.BIN", {everyByte() + std::string(5000, '+') + "@\r@\r", 1234567890}},
            {"EXACT.BIN", {patterned(8192, 9), std::nullopt}}};
}

// A failed ASSERT leaves only this helper, so the calling test goes on with its own checks. Two
// unset times compare equal, which is how a file without a time passes.
void expectArrived(const Files& files, const MemorySink& sink) {
    for (const auto& [name, file] : files) {
        ASSERT_TRUE(sink.files.count(name)) << name;
        EXPECT_TRUE(sink.files.at(name).data == file.data) << name;
        EXPECT_EQ(sink.files.at(name).modified, file.modified) << name;
    }
}

// A timeout of one second lets a lost frame be noticed soon, which keeps the tests with noise
// short.
ZmodemSendOptions quickSend() {
    ZmodemSendOptions options;
    options.timeout = 1s;
    return options;
}

ZmodemReceiveOptions quickReceive() {
    ZmodemReceiveOptions options;
    options.timeout = 1s;
    return options;
}

// Each case changes one setting on one side and leaves the other side at its quick defaults, so a
// failure points to that setting. The lambdas are called on the spot, because a table entry needs
// a finished options value.
TEST(ZmodemSession, EveryFileArrivesExactWithItsTimeWhateverTheReceiverAsks) {
    const struct {
        const char* what;
        ZmodemSendOptions send;
        ZmodemReceiveOptions receive;
    } cases[] = {
        {"streaming", quickSend(), quickReceive()},
        {"escaped by the sender",
         [] {
             auto o = quickSend();
             o.escapeControls = true;
             return o;
         }(),
         quickReceive()},
        {"escaped for the receiver", quickSend(),
         [] {
             auto o = quickReceive();
             o.escapeControls = true;
             return o;
         }()},
        {"8 KiB subpackets",
         [] {
             auto o = quickSend();
             o.largestSubpacket = 8192;
             return o;
         }(),
         quickReceive()},
        {"a window",
         [] {
             auto o = quickSend();
             o.window = 4096;
             return o;
         }(),
         quickReceive()},
        {"a small buffer", quickSend(),
         [] {
             auto o = quickReceive();
             o.bufferSize = 2048;
             return o;
         }()},
        {"no full duplex", quickSend(),
         [] {
             auto o = quickReceive();
             o.fullDuplex = false;
             return o;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Files files = batch();
        MemorySource source(files);
        MemorySink sink;
        const SessionResult result = runSession(source, sink, c.send, c.receive);
        EXPECT_EQ(result.sent, Outcome::completed);
        EXPECT_EQ(result.received, Outcome::completed);
        expectArrived(files, sink);
        EXPECT_EQ(sink.completed.size(), files.size());
        EXPECT_EQ(source.ends, std::vector<FileEnd>(files.size(), FileEnd::taken));
    }
}

TEST(ZmodemSession, WithoutFullDuplexTheSenderWaitsForEachSubpacket) {
    // Each subpacket waits for its ZACK, so the sender writes once per subpacket at least.
    const Files files = {{"DATA.BIN", {patterned(64 * 1024), 1}}};
    MemorySource source(files);
    MemorySink sink;
    uint64_t sends = 0;
    auto receive = quickReceive();
    receive.fullDuplex = false;
    // The session is put together by hand here because the count of writes has to be read from the
    // sender's port afterwards.
    auto [a, b] = socketPair();
    LookingPort senderPort(a), receiverPort(b);
    RecordingView senderView, receiverView;
    // Starts as a failure, so completed can only come from the receiver itself.
    Outcome received = Outcome::tooManyErrors;
    std::thread receiver([&] { received = zmodemReceive(receiverPort, sink, receiverView, receive); });
    EXPECT_EQ(zmodemSend(senderPort, source, senderView, quickSend()), Outcome::completed);
    // received and sink are written on the other thread and may be read only after the join.
    receiver.join();
    sends = senderPort.sends;
    EXPECT_EQ(received, Outcome::completed);
    expectArrived(files, sink);
    // 64 * 1024 bytes in subpackets of at most 1024 make 64 or more, each needing a write of its
    // own. Headers only add to that.
    EXPECT_GE(sends, 64u);
}

TEST(ZmodemSession, ADeclinedFileIsSkippedAndTheRestArrive) {
    const Files files = batch();
    MemorySource source(files);
    MemorySink sink;
    sink.declined["EMPTY.TXT"] = true;
    sink.declined["BYTES.BIN"] = true;
    const SessionResult result = runSession(source, sink, quickSend(), quickReceive());
    EXPECT_EQ(result.sent, Outcome::completed);
    EXPECT_EQ(result.received, Outcome::completed);
    // Declining does not shift the list: ends keeps one entry for each file in the order offered,
    // while the sink's completed list holds only the two that were taken.
    EXPECT_EQ(source.ends,
              (std::vector<FileEnd>{FileEnd::taken, FileEnd::declined, FileEnd::declined, FileEnd::taken}));
    EXPECT_EQ(sink.completed, (std::vector<std::string>{"FIRST.BIN", "EXACT.BIN"}));
}

// The remote side's shell talks the moment its program has ended, in the same write
// as the program's last bytes (the sender's "OO", the receiver's ZFIN): that text is
// given back for the terminal, not taken as the protocol's; so is what comes in
// place of the "OO" from a sender that sends none.
TEST(ZmodemSession, WhatTheRemoteShellWritesAfterTheEndIsGivenBack) {
    const std::string prompt = "sz-exit-0\r\n$ ";
    const auto isFinish = [](const std::string& sent) {
        // Looks for the start of a hex header of type 08, which is ZFIN. The literal is split
        // because B, 0 and 8 are hex digits and would otherwise be read as part of the \x18
        // escape.
        return sent.find(
                   "\x18"
                   "B08") != std::string::npos;
    };
    using Rewrite = std::function<void(std::string&)>;
    // The text always turns up at the side opposite to the rewritten one: what is added to the
    // sender's bytes has to be given back by the receiver, and the other way round. An empty
    // Rewrite leaves that side's bytes alone.
    const struct {
        const char* what;
        Rewrite sender, receiver;
        std::string senderGetsBack, receiverGetsBack;
    } cases[] = {
        {"after the sender's OO",
         [&](std::string& s) {
             // The test is for the whole write, so a file's data that merely contains OO is left
             // as it is.
             if (s == "OO") s += prompt;
         },
         {},
         "",
         prompt},
        {"after the receiver's ZFIN",
         {},
         [&](std::string& s) {
             if (isFinish(s)) s += prompt;
         },
         prompt,
         ""},
        {"in place of the OO",
         [&](std::string& s) {
             // The OO is lost altogether here, yet the receiver must still report completed, since
             // the file and the ZFIN exchange are already behind it.
             if (s == "OO") s = prompt;
         },
         {},
         "",
         prompt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Files files = {{"ONE.TXT", {"hello", 1577934245}}};
        MemorySource source(files);
        MemorySink sink;
        const SessionResult result =
            runSession(source, sink, quickSend(), quickReceive(), [&](LookingPort& sender, LookingPort& receiver) {
                sender.rewrite = c.sender;
                receiver.rewrite = c.receiver;
            });
        EXPECT_EQ(result.sent, Outcome::completed);
        EXPECT_EQ(result.received, Outcome::completed);
        expectArrived(files, sink);
        EXPECT_EQ(result.senderGaveBack, c.senderGetsBack);
        EXPECT_EQ(result.receiverGaveBack, c.receiverGetsBack);
    }
}

TEST(ZmodemSession, APartialFileIsContinuedWhenEitherSideAsksToResume) {
    for (const bool senderAsks : {true, false}) {
        SCOPED_TRACE(senderAsks ? "sender asks" : "receiver asks");
        const Files files = {{"LONG.BIN", {patterned(100000, 3), 1577934245}}};
        MemorySource source(files);
        MemorySink sink;
        sink.files["LONG.BIN"].data = files[0].second.data.substr(0, 10000);
        sink.partial["LONG.BIN"] = true;
        auto send = quickSend();
        auto receive = quickReceive();
        (senderAsks ? send.resume : receive.resume) = true;
        uint64_t dataBytes = 0;
        const SessionResult result = runSession(source, sink, send, receive, [&](LookingPort&, LookingPort& receiver) {
            // Counts all that reaches the receiver, framing included. 90000 bytes of the file are
            // left to send, so staying under 100000 leaves about 10000 for headers, CRCs and
            // escapes.
            receiver.fault = [&](uint8_t*, size_t& count) { dataBytes += count; };
        });
        EXPECT_EQ(result.sent, Outcome::completed);
        EXPECT_EQ(result.received, Outcome::completed);
        expectArrived(files, sink);
        EXPECT_LT(dataBytes, 100000u);  // the kept part did not travel again
    }
}

// A line that damages one byte in every 700 that pass never lets a 1K subpacket
// through whole: the sender must shorten its subpackets where the same place fails
// again, or it gives up on a file that shorter ones carry.
TEST(ZmodemSession, ALineThatDamagesEveryLongSubpacketIsCrossedWithShortOnes) {
    const Files files = {{"NOISY.BIN", {patterned(20000, 7), 1577934245}}};
    MemorySource source(files);
    MemorySink sink;
    const SessionResult result =
        runSession(source, sink, quickSend(), quickReceive(), [&](LookingPort&, LookingPort& receiver) {
            // The counter is shared because the hook outlives this setup lambda, and a local
            // variable would be gone by the time data arrives.
            auto passed = std::make_shared<uint64_t>(0);
            receiver.fault = [passed](uint8_t* bytes, size_t& count) {
                // The count runs on from one read to the next, so bytes 700, 1400, 2100 and so on
                // are hit however the data is split. A run of 1024 bytes always contains such a
                // place, while one of 256 often falls between two.
                for (size_t i = 0; i < count; ++i)
                    if (++*passed % 700 == 0) bytes[i] ^= 0x20;
            };
        });
    EXPECT_EQ(result.sent, Outcome::completed);
    EXPECT_EQ(result.received, Outcome::completed);
    expectArrived(files, sink);
}

TEST(ZmodemSession, AFullDiskEndsTheTransferOnBothSidesWithoutTheFile) {
    const Files files = batch();
    MemorySource source(files);
    MemorySink sink;
    // Less than the 300000 bytes of the first file, so the disk fills during it. The receiver ends
    // the whole batch, which the sender sees as a cancel from the remote side.
    sink.capacity = 50000;
    const SessionResult result = runSession(source, sink, quickSend(), quickReceive());
    EXPECT_EQ(result.received, Outcome::diskFull);
    EXPECT_EQ(result.sent, Outcome::cancelledByRemote);
    // Unlike after a cancel by the user, nothing of the file is kept.
    EXPECT_FALSE(sink.files.count("FIRST.BIN"));
    EXPECT_TRUE(sink.completed.empty());
}

TEST(ZmodemSession, ACancelFromEitherSideEndsBothAndKeepsThePartialFile) {
    for (const bool fromReceiver : {true, false}) {
        SCOPED_TRACE(fromReceiver ? "receiver cancels" : "sender cancels");
        const Files files = {{"HUGE.BIN", {patterned(4 << 20, 5), 1}}};
        MemorySource source(files);
        MemorySink sink;
        const SessionResult result =
            runSession(source, sink, quickSend(), quickReceive(), [&](LookingPort& sender, LookingPort& receiver) {
                // A CTL-X once some data has arrived.
                auto seen = std::make_shared<size_t>(0);
                LookingPort& who = fromReceiver ? receiver : sender;
                // The count is taken at the receiver in both rounds, because that is where the
                // file's data arrives. Only the port that gets the interrupt changes, so the
                // sender's cancel also comes in the middle of the file.
                receiver.fault = [seen, &who](uint8_t*, size_t& count) {
                    *seen += count;
                    if (*seen > 200000) who.interrupt = Interruption::userCancel;
                };
            });
        EXPECT_EQ(result.sent, fromReceiver ? Outcome::cancelledByRemote : Outcome::cancelledByUser);
        EXPECT_EQ(result.received, fromReceiver ? Outcome::cancelledByUser : Outcome::cancelledByRemote);
        EXPECT_TRUE(sink.completed.empty());
        ASSERT_TRUE(sink.partial.count("HUGE.BIN"));
        const std::string& kept = sink.files["HUGE.BIN"].data;
        EXPECT_GT(kept.size(), 0u);
        // What is kept must be an exact beginning of the file, since a later resume would continue
        // from its length.
        EXPECT_EQ(kept, files[0].second.data.substr(0, kept.size()));
    }
}

TEST(ZmodemSession, NoiseOnBothLinesLeavesEachFileExactOrReportedIncomplete) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const Files files = batch();
        MemorySource source(files);
        MemorySink sink;
        const SessionResult result =
            runSession(source, sink, quickSend(), quickReceive(), [seed](LookingPort& sender, LookingPort& receiver) {
                // The two directions get different seeds, 1 to 6 and 101 to 106, so their noise
                // does not follow the same sequence. The sender's hook damages the replies it
                // reads.
                receiver.fault = seededNoise(seed, 40000);
                sender.fault = seededNoise(seed + 100, 500);
            });
        // Checked before looking at the outcome: a file reported as completed must be exact even
        // if the session failed later.
        for (const std::string& name : sink.completed) {
            const auto& sent = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == name; });
            EXPECT_TRUE(sink.files[name].data == sent->second.data) << name;
        }
        // A receiver that completed must have the entire batch, times included, and the sender
        // must agree that it ended well.
        if (result.received == Outcome::completed) {
            EXPECT_EQ(result.sent, Outcome::completed);
            expectArrived(files, sink);
        }
        EXPECT_EQ(result.sent, Outcome::completed) << "seed " << seed;
    }
}

}  // namespace
}  // namespace vandro::protocol::test
