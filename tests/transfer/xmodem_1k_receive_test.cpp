// Receiving from a sender that uses 1K blocks (STX, 1024 data bytes, CRC), mixed
// with 128-byte records in one file: the file, the counts shown, the buffer's bursts
// and a full disk; a 1K block in checksum mode; a batch of 1K files.
#include <gtest/gtest.h>

#include "transfer/transfer_fixture.h"

namespace vandro::sim {
namespace {

constexpr size_t kLong = 1024;

// 1K blocks except every third block, and a short file tail that the last 1K block
// pads to its full length.
bool mixed(int block) { return block % 3 != 2; }

// What a sender of `data` in the blocks `longBlock` chooses leaves on the disk.
std::string stored(const std::string& data, const std::function<bool(int)>& longBlock) {
    std::string out;
    size_t at = 0;
    for (int block = 1; at < data.size(); ++block) {
        const size_t size = longBlock(block) ? kLong : 128;
        std::string part = data.substr(at, size);
        out += part + std::string(size - part.size(), '\x1A');
        at += size;
    }
    return out;
}

TEST(Xmodem1kReceive, MixedBlocksArriveWholeWithRecordCountsAndBursts) {
    const std::string data = deterministicData(kLong * 40 + 128 * 3 + 77, 5);
    // Bursts of one record, of three (they end inside a 1K block), of the whole buffer.
    for (uint8_t burst : {uint8_t{1}, uint8_t{3}, uint8_t{0}}) {
        SCOPED_TRACE(int(burst));
        World w;
        w.config().set_transferBufferRecords(burst);
        XmodemSender sender(w.remote, data);
        sender.longBlock = mixed;
        int blocks = 0;
        sender.alter = [&](int block, int, const std::string& frame) {
            blocks = block;
            return frame;
        };
        w.run({"R", "MIXED.BIN"});
        EXPECT_TRUE(sender.done);
        EXPECT_EQ(sender.naks, 0);
        const std::string expected = stored(data, mixed);
        EXPECT_EQ(w.readFile('A', "MIXED.BIN"), expected);
        // One ACK a block; NAK for the first EOT and ACK for the second.
        EXPECT_EQ(w.remote.received(), "C" + std::string(blocks, '\x06') + "\x15\x06");
        // Every record of a 1K block is counted and shown, as for 128-byte records.
        const std::string s = afterBanner(w);
        EXPECT_TRUE(
            s.starts_with("File open, ready to receive\r\nCRC in effect\r\nWaiting.....\rReceived # 1 "
                          "\rReceived # 2 \rReceived # 3 \rReceived # 4 \rReceived # 5 \rReceived # 6 "
                          "\rReceived # 7 \rReceived # 8 \rReceived # 9 \rReceived # 10 \r"))
            << s.substr(0, 300);
        EXPECT_TRUE(
            contains(s, "\rReceived # " + std::to_string(expected.size() / 128) + " \r\n[Transfer completed]\r\n\x07"));
        EXPECT_FALSE(contains(s, "++"));
    }
}

TEST(Xmodem1kReceive, ErrorsRepeatsAndTheNumberWrapWorkOnLongBlocks) {
    World w;
    // 260 1K blocks: the block number wraps while the record count goes past 2048.
    const std::string data = deterministicData(kLong * 260, 9);
    XmodemSender sender(w.remote, data);
    sender.longBlock = [](int) { return true; };
    sender.repeatAfterAck = {3, 256};
    sender.alter = [](int block, int attempt, const std::string& frame) {
        std::string f = frame;
        if (block == 2 && attempt == 1) f[700] = static_cast<char>(f[700] ^ 0x40);   // data under the CRC
        if (block == 257 && attempt == 1) f[1027] = static_cast<char>(f[1027] ^ 1);  // the CRC itself
        return f;
    };
    w.run({"R", "WRAP.BIN"});
    EXPECT_TRUE(sender.done);
    EXPECT_EQ(sender.naks, 2);
    EXPECT_EQ(w.readFile('A', "WRAP.BIN"), data);
    const std::string s = afterBanner(w);
    EXPECT_TRUE(contains(s, "\rReceived # 8 \r\n++ CRC error 1 ++\r\n\rReceived # 9 ")) << s.substr(0, 400);
    EXPECT_TRUE(contains(s, "\rReceived # 2048 \r\n++ CRC error 1 ++\r\n\rReceived # 2049 "));
    EXPECT_EQ(count(s, "++ CRC error"), 2u);
}

TEST(Xmodem1kReceive, DiskFullInsideALongBlockKeepsTheRecordsWritten) {
    World w;
    w.config().set_transferBufferRecords(3);
    const std::string data = deterministicData(kLong * 10, 4);
    XmodemSender sender(w.remote, data);
    sender.longBlock = [](int) { return true; };
    {
        FileSizeLimit limit(128 * 20);
        w.run({"R", "FULL.BIN"});
    }
    // Bursts of three: six go whole, the seventh fails after its 20th record.
    EXPECT_EQ(w.readFile('A', "FULL.BIN"), data.substr(0, 128 * 20));
    EXPECT_TRUE(contains(w.screen(), "\rReceived # 21 ++ DISK FULL, SAVING PARTIAL FILE ++\x07\r\n"));
    EXPECT_FALSE(contains(w.screen(), "CANCELLED"));
    EXPECT_EQ(sender.cancels, 1);
}

TEST(Xmodem1kReceive, ALongBlockInChecksumModeSaysThatItNeedsCrc) {
    World w;
    w.config().set_crcMode(0);
    w.config().set_autoAbortOnErrors(0xFF);
    XmodemSender sender(w.remote, deterministicData(kLong * 2));
    sender.longBlock = [](int) { return true; };
    w.run({"R", "SUM.BIN"});
    EXPECT_FALSE(sender.done);
    EXPECT_EQ(sender.cancels, 1);
    const std::string s = afterBanner(w);
    EXPECT_TRUE(contains(s, "Checksum in effect\r\nWaiting.....\r\n++ 1K block needs CRC mode (TCC) 1 ++\r\n")) << s;
    EXPECT_EQ(count(s, "++ 1K block needs CRC mode (TCC) "), 9u);
    EXPECT_FALSE(contains(s, "Received #"));
    EXPECT_FALSE(w.fileExists('A', "SUM.BIN"));
}

TEST(Xmodem1kReceive, BatchFilesInLongBlocks) {
    World w;
    const std::string big = deterministicData(kLong * 3 + 128 * 2, 2);
    BatchSender sender(w.remote, {{fcbName("BIG.DAT"), big}, {fcbName("SMALL.TXT"), "small"}});
    sender.longBlock = mixed;
    w.run({"RB"});
    EXPECT_TRUE(sender.ended);
    EXPECT_EQ(sender.filesSent, 2);
    EXPECT_EQ(w.readFile('A', "BIG.DAT"), stored(big, mixed));
    EXPECT_EQ(w.readFile('A', "SMALL.TXT"), stored("small", mixed));
    EXPECT_TRUE(contains(afterBanner(w), "\rReceived # 8 \rReceived # 9 \rReceived # 10 \r"));
}

}  // namespace
}  // namespace vandro::sim
