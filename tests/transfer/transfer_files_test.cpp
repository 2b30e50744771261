// The transfer files: read-ahead and write-behind through the TransferBuffer, the
// names a remote side may give, making and deleting the file received.
#include <gtest/gtest.h>

#include "disk/file_names.h"
#include "transfer/transfer_files.h"
#include "transfer/transfer_fixture.h"

namespace vandro::sim {
namespace {

void nameDefaultFcb(Program& p, const std::string& dotted) {
    uint8_t* fcb = p.defaultFcb();
    clearFcb(fcb);
    const std::string name = fcbName(dotted);
    std::copy(name.begin(), name.end(), fcb + 1);
}

// Records handed out by getNextRecord, with bufferRecords and readEof after each.
struct ReadAhead {
    std::string data;
    std::vector<int> left;
    std::vector<int> eof;
};

ReadAhead readAll(World& w, const std::string& contents, uint8_t bufferRecords = 32) {
    Program& p = prepared(w);
    w.config().set_transferBufferRecords(bufferRecords);
    w.writeFile('A', "SEND.DAT", contents);
    nameDefaultFcb(p, "SEND.DAT");
    measureSendFile(p);
    openSendFile(p);
    ReadAhead r;
    while (getNextRecord(p)) {
        r.data.append(reinterpret_cast<const char*>(p.defaultDta()), 128);
        r.left.push_back(p.transfer.fields.bufferRecords);
        r.eof.push_back(p.transfer.fields.readEof);
    }
    return r;
}

TEST(GetNextRecord, ReadsAheadInBurstsOfTheBufferSize) {
    {
        World w;
        const ReadAhead r = readAll(w, deterministicData(4096));
        EXPECT_EQ(r.data, deterministicData(4096));
        EXPECT_EQ(r.left.front(), 31);  // one burst of 32
        EXPECT_EQ(r.eof.back(), 0);     // the end shows only at the next refill
    }
    {
        World w;
        const ReadAhead r = readAll(w, deterministicData(4097));
        EXPECT_EQ(r.data, padToRecords(deterministicData(4097)));
        ASSERT_EQ(r.left.size(), 33u);
        EXPECT_EQ(r.left[31], 0);
        EXPECT_EQ(r.left[32], 0);  // the second burst held one record
        EXPECT_EQ(r.eof[32], 1);
    }
    {
        World w;
        EXPECT_TRUE(readAll(w, "").data.empty());
    }
}

TEST(GetNextRecord, BufferSizesFromOneToTheWholeBuffer) {
    const std::string contents = deterministicData(128 * 300 + 7);
    for (uint8_t records : {uint8_t{1}, uint8_t{127}, uint8_t{128}, uint8_t{0}, uint8_t{200}}) {
        World w;
        const ReadAhead r = readAll(w, contents, records);
        EXPECT_EQ(r.data, padToRecords(contents)) << int(records);
        const int burst = records == 0 || records > 128 ? 128 : records;
        EXPECT_EQ(r.left.front(), burst - 1) << int(records);
    }
}

TEST(GetNextRecord, AStalePositionInTheFcbDoesNotSkipRecords) {
    World w;
    Program& p = prepared(w);
    w.writeFile('A', "SEND.DAT", deterministicData(1024));
    nameDefaultFcb(p, "SEND.DAT");
    p.defaultFcb()[32] = 5;
    p.defaultFcb()[12] = 1;
    measureSendFile(p);
    EXPECT_EQ(p.transfer.fields.fileRecords, 8);
    openSendFile(p);
    ASSERT_TRUE(getNextRecord(p));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.defaultDta()), 128), deterministicData(1024).substr(0, 128));
}

TEST(StoreRecord, WritesBehindInBurstsAndFlushesTheRest) {
    for (uint8_t records : {uint8_t{32}, uint8_t{1}, uint8_t{128}}) {
        SCOPED_TRACE(int(records));
        World w;
        Program& p = prepared(w);
        w.config().set_transferBufferRecords(records);
        nameDefaultFcb(p, "RECV.DAT");
        createReceiveFile(p);
        const std::string data = deterministicData(128 * 133);
        for (int i = 0; i < 133; ++i) {
            std::copy_n(data.data() + i * 128, 128, p.defaultDta());
            storeRecord(p);
            const size_t written = w.readFile('A', "RECV.DAT")->size();
            EXPECT_EQ(written, static_cast<size_t>((i + 1) / records * records * 128));
        }
        flushTransferBuffer(p);
        closeTransferFile(p);
        EXPECT_EQ(w.readFile('A', "RECV.DAT"), data);
        EXPECT_FALSE(p.transfer.receiveFileCreated);
    }
}

TEST(ReceivedNames, OnlyPlainCpmNamesPass) {
    struct Case {
        std::string bytes;
        bool plain;
    };
    const Case cases[] = {
        {"FOO     TXT", true},
        {"A", true},
        {"READ    ME ", true},
        {"A?      TXT", true},
        {"12345678ABC", true},
        {"lower   txt", true},
        {"", false},
        {"           ", false},
        {" FOO    TXT", false},
        {"FO O    TXT", false},
        {"FOO     T X", false},
        {"FOO.TXT    ", false},
        {"../ETC     ", false},
        {"A/B     TXT", false},
        {"A\\B     TXT", false},
        {"A:B     TXT", false},
        {"A*      TXT", false},
        {std::string("A\0B", 3), false},
        {"A\x7F", false},
        {"\xC1"
         "BC",
         false},
        {"FOO     TX\xD4", false},
        {"TWELVEBYTES!", false},
    };
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(isPlainReceivedName(bytes, static_cast<int>(c.bytes.size())), c.plain) << c.bytes;
    }
}

TEST(DeleteUnfinishedFile, DeletesOnlyTheFileThisTransferMade) {
    World w;
    Program& p = prepared(w);
    w.writeFile('A', "OTHER.TXT", "keep");
    nameDefaultFcb(p, "OTHER.TXT");
    deleteUnfinishedFile(p);  // nothing made yet
    EXPECT_TRUE(w.fileExists('A', "OTHER.TXT"));
    nameDefaultFcb(p, "NEW.TXT");
    createReceiveFile(p);
    nameDefaultFcb(p, "OTHER.TXT");  // the FCB names something else by now
    deleteUnfinishedFile(p);
    EXPECT_FALSE(w.fileExists('A', "NEW.TXT"));
    EXPECT_TRUE(w.fileExists('A', "OTHER.TXT"));
}

TEST(CreateReceiveFile, AFileThatCannotBeMadeIsAnErrorAbort) {
    World w;
    Program& p = prepared(w);
    w.writeFile('A', "RO.TXT", "x");
    chmod((w.drivePath('A') + "/RO.TXT").c_str(), 0444);
    nameDefaultFcb(p, "RO.TXT");
    EXPECT_THROW(createReceiveFile(p), LoopEntry);
    EXPECT_EQ(w.screen(), "++ ERROR -- Can not open file ++\r\n++ Directory is perhaps full ++\x07\r\n");
    EXPECT_FALSE(p.transfer.receiveFileCreated);
    EXPECT_EQ(p.transfer.transferFailed, 1);
}

}  // namespace
}  // namespace vandro::sim
