// Batch transfers between two vandro processes whose lines are joined: several
// patterns, files of more than one buffer burst, an existing file kept as BAK, a
// read-only one moved aside, a system file left out, an empty match.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/harness.h"
#include "e2e/transfer_relay.h"

namespace vandro::e2e {
namespace {

std::string fastImage(const TempDir& dir) {
    return writePatchImage(dir, [](ConfigBlock& b) { b.set_clockSpeed(1); });
}

// The members' order matters: the bridge is built from both lines' masters, and because it is
// declared last it is destroyed first, so its thread has stopped before the lines it reads go
// away. In the tests the processes are created after the pair and so end before it.
struct Pair {
    TempDir sendDir, receiveDir;
    LinePty sendLine, receiveLine;
    LineBridge bridge{sendLine.master(), receiveLine.master()};

    // No file name is given after RB; the names come over the line from the sender.
    std::unique_ptr<Vandro> receiver() {
        return std::make_unique<Vandro>(std::vector<std::string>{"--line", receiveLine.slaveName(), "--nolock",
                                                                 "--patch", fastImage(receiveDir), "RB"},
                                        receiveDir.path());
    }
    std::unique_ptr<Vandro> sender(std::vector<std::string> patterns) {
        std::vector<std::string> args = {"--line",  sendLine.slaveName(), "--nolock",
                                         "--patch", fastImage(sendDir),   "SB"};
        // Each pattern becomes an argument of its own after SB, in the order given.
        args.insert(args.end(), patterns.begin(), patterns.end());
        return std::make_unique<Vandro>(args, sendDir.path());
    }
};

TEST(TransferBatch, TwoVandrosMoveEveryMatchingFile) {
    Pair pair;
    // 10000 bytes are 78 full records of 128 and 16 bytes over, so the received copy is padded to
    // 79 records. 4096 bytes are exactly 32 records, which is why EXACT.DAT is later compared
    // without padding.
    const std::string big = randomBytes(10000, 1);
    const std::string exact = randomBytes(4096, 2);
    pair.sendDir.write("ONE.TXT", "the first file\r\n");
    pair.sendDir.write("PLAIN.TXT", "new plain");
    pair.sendDir.write("LOCKED.TXT", "new locked");
    pair.sendDir.write("SYSTEM.TXT", "never sent");
    // The owner's execute bit stands for the system attribute. The name itself matches *.TXT, so
    // only the attribute can keep this file out.
    chmod(pair.sendDir.file("SYSTEM.TXT").c_str(), 0744);
    pair.sendDir.write("BIG.DAT", big);
    pair.sendDir.write("EXACT.DAT", exact);
    pair.sendDir.write("EMPTY.COM", "");
    pair.sendDir.write("OTHER.BIN", "not matched");
    pair.receiveDir.write("PLAIN.TXT", "old plain");
    pair.receiveDir.write("LOCKED.TXT", "old locked");
    chmod(pair.receiveDir.file("LOCKED.TXT").c_str(), 0444);

    auto receiver = pair.receiver();
    // The sender starts only once the receiver is listening, so the first name isn't sent to a
    // process that is still starting.
    ASSERT_TRUE(receiver->expect("Awaiting file name\r\n"));
    auto sender = pair.sender({"*.TXT", "*.DAT", "EMPTY.COM"});
    ASSERT_TRUE(sender->expect("[Transfer completed]\r\n\x07", 120s)) << sender->screen();
    ASSERT_TRUE(receiver->expect("[Transfer completed]\r\n\x07", 20s)) << receiver->screen();

    EXPECT_EQ(pair.receiveDir.read("ONE.TXT"), paddedToRecords("the first file\r\n"));
    EXPECT_EQ(pair.receiveDir.read("PLAIN.TXT"), paddedToRecords("new plain"));
    EXPECT_EQ(pair.receiveDir.read("PLAIN.BAK"), "old plain");
    EXPECT_EQ(pair.receiveDir.read("LOCKED.TXT"), paddedToRecords("new locked"));
    EXPECT_EQ(pair.receiveDir.read("LOCKED.BAK"), "old locked");
    EXPECT_EQ(pair.receiveDir.read("BIG.DAT"), paddedToRecords(big));
    EXPECT_EQ(pair.receiveDir.read("EXACT.DAT"), exact);
    // An empty string means the file was created with no data; a file that never arrived would
    // have no value, as in the two checks that follow.
    EXPECT_EQ(pair.receiveDir.read("EMPTY.COM"), "");
    EXPECT_FALSE(pair.receiveDir.read("SYSTEM.TXT").has_value());
    EXPECT_FALSE(pair.receiveDir.read("OTHER.BIN").has_value());
    // Six files, each "Transferred" on both sides.
    for (Vandro* v : {sender.get(), receiver.get()}) {
        const std::string s = v->screen();
        // ONE, PLAIN, LOCKED, BIG, EXACT and EMPTY make the six; the file without data counts like
        // the others.
        size_t n = 0;
        for (size_t at = s.find(" Transferred\r\n"); at != std::string::npos; at = s.find(" Transferred\r\n", at + 1))
            ++n;
        EXPECT_EQ(n, 6u) << s;
    }
    // The sent files are only read.
    EXPECT_EQ(pair.sendDir.read("BIG.DAT"), big);
}

TEST(TransferBatch, AnEmptyMatchEndsBothSidesAtOnce) {
    Pair pair;
    pair.sendDir.write("SOME.TXT", "x");
    auto receiver = pair.receiver();
    ASSERT_TRUE(receiver->expect("Awaiting file name\r\n"));
    auto sender = pair.sender({"*.NON"});
    ASSERT_TRUE(sender->expect("Awaiting name NAK\r\n\r\n[Transfer completed]\r\n\x07", 20s)) << sender->screen();
    ASSERT_TRUE(receiver->expect("\r\n[Transfer completed]\r\n\x07", 20s)) << receiver->screen();
    // The two messages must be adjacent: anything printed about a file between them would break
    // the match.
    EXPECT_NE(receiver->screen().find("Awaiting file name\r\n\r\n[Transfer completed]"), std::string::npos);
    EXPECT_FALSE(pair.receiveDir.read("SOME.TXT").has_value());
}

}  // namespace
}  // namespace vandro::e2e
