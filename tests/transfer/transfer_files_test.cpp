// The transfer files: read-ahead and write-behind through the TransferBuffer, the
// names a remote side may give, making and deleting the file received, and what a
// failing disk leaves of it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "core/options.h"
#include "disk/file_names.h"
#include "files/failing_disk.h"
#include "transfer/transfer_files.h"
#include "transfer/transfer_fixture.h"

namespace vandro::sim {
namespace {

// The name goes in from byte 1 because byte 0 of an FCB is the drive. Calling this again while a
// file is being received changes only the FCB, which the delete test makes use of.
void nameDefaultFcb(Program& p, const std::string& dotted) {
    uint8_t* fcb = p.work.defaultFcb();
    clearFcb(fcb);
    const std::string name = fcbName(dotted);
    std::copy(name.begin(), name.end(), fcb + 1);
}

// Records handed out by getNextRecord, with bufferRecords and readEof after each.
struct ReadAhead {
    // Each record adds its full 128 bytes, so a file with a short last record comes back padded.
    std::string data;
    std::vector<int> left;
    std::vector<int> eof;
};

// Takes the file through the steps of a send: the name in the FCB, measure, open, then records
// until none is left. The buffer size is set before the first read, as it decides how many records
// one refill brings.
ReadAhead readAll(World& w, const std::string& contents, uint8_t bufferRecords = 32) {
    Program& p = prepared(w);
    w.config().set_transferBufferRecords(bufferRecords);
    w.writeFile('A', "SEND.DAT", contents);
    nameDefaultFcb(p, "SEND.DAT");
    measureSendFile(p.transfer);
    openSendFile(p.transfer);
    ReadAhead r;
    while (getNextRecord(p.transfer)) {
        // The record is copied at once, since the next call puts another one in the same DTA.
        r.data.append(reinterpret_cast<const char*>(p.work.defaultDta()), 128);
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
        // 4097 bytes are 33 records: a full burst of 32, then a refill that finds one padded
        // record and the end of the file. That refill is the one that sets readEof.
        const ReadAhead r = readAll(w, deterministicData(4097));
        EXPECT_EQ(r.data, padToRecords(deterministicData(4097)));
        ASSERT_EQ(r.left.size(), 33u);
        EXPECT_EQ(r.left[31], 0);
        EXPECT_EQ(r.left[32], 0);  // the second burst held one record
        EXPECT_EQ(r.eof[32], 1);
    }
    {
        World w;
        // With an empty file the very first getNextRecord returns false.
        EXPECT_TRUE(readAll(w, "").data.empty());
    }
}

TEST(GetNextRecord, BufferSizesFromOneToTheWholeBuffer) {
    // 301 records need more than one refill at every size tried, and the seven bytes over make the
    // last record a padded one.
    const std::string contents = deterministicData(128 * 300 + 7);
    for (uint8_t records : {uint8_t{1}, uint8_t{127}, uint8_t{128}, uint8_t{0}, uint8_t{200}}) {
        World w;
        const ReadAhead r = readAll(w, contents, records);
        EXPECT_EQ(r.data, padToRecords(contents)) << int(records);
        // 0 and sizes above 128 mean the whole buffer of 128 records. A setting of 200 therefore
        // leaves 127 after the first record, and a setting of 1 leaves none.
        const int burst = records == 0 || records > 128 ? 128 : records;
        EXPECT_EQ(r.left.front(), burst - 1) << int(records);
    }
}

TEST(GetNextRecord, AStalePositionInTheFcbDoesNotSkipRecords) {
    World w;
    Program& p = prepared(w);
    w.writeFile('A', "SEND.DAT", deterministicData(1024));
    nameDefaultFcb(p, "SEND.DAT");
    // Byte 32 is the current record and byte 12 the extent. Extent 1, record 5 would be record
    // 133, far past the end of this file of eight records.
    p.work.defaultFcb()[32] = 5;
    p.work.defaultFcb()[12] = 1;
    measureSendFile(p.transfer);
    EXPECT_EQ(p.transfer.fields.fileRecords, 8);
    openSendFile(p.transfer);
    ASSERT_TRUE(getNextRecord(p.transfer));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.work.defaultDta()), 128),
              deterministicData(1024).substr(0, 128));
}

// The bytes of the one pending file on drive A (the file being received).
std::string pendingData(World& w) {
    const auto pending = test::pendingFilesIn(w.drivePath('A'));
    // A wrong number of files comes back as text. "(0 pending files)" is 17 bytes long, never a
    // multiple of 128, so the size check in the caller fails on it.
    if (pending.size() != 1) return "(" + std::to_string(pending.size()) + " pending files)";
    return *w.readFile('A', pending.front());
}

// Until the close nothing stands under the name, for the host as for a search; the
// bursts go to the pending file, and the close puts it whole under the name.
TEST(StoreRecord, WritesBehindInBurstsAndFlushesTheRest) {
    for (uint8_t records : {uint8_t{32}, uint8_t{1}, uint8_t{128}}) {
        SCOPED_TRACE(int(records));
        World w;
        Program& p = prepared(w);
        w.config().set_transferBufferRecords(records);
        nameDefaultFcb(p, "RECV.DAT");
        createReceiveFile(p.transfer);
        // 133 is no multiple of 32 or 128, so at those sizes five records are left in the buffer
        // for the flush.
        const std::string data = deterministicData(128 * 133);
        for (int i = 0; i < 133; ++i) {
            std::copy_n(data.data() + i * 128, 128, p.work.defaultDta());
            storeRecord(p.transfer);
            // The integer division counts whole bursts only. With bursts of 32 the file stays
            // empty up to record 31, has 4096 bytes at record 32 and 16384 from record 128 on.
            EXPECT_EQ(pendingData(w).size(), static_cast<size_t>((i + 1) / records * records * 128));
        }
        EXPECT_FALSE(w.fileExists('A', "RECV.DAT"));
        std::array<uint8_t, 36> everything{};
        // Eleven question marks match any name on the drive, so FFH, nothing found, shows that the
        // pending file is hidden from a search too.
        std::fill_n(everything.begin() + 1, 11, '?');
        EXPECT_EQ(p.bdos.searchFirst(everything.data()), 0xFF);
        // The flush must come before the close: it writes the records that did not fill a burst.
        flushTransferBuffer(p.transfer);
        closeTransferFile(p.transfer);
        EXPECT_EQ(w.readFile('A', "RECV.DAT"), data);
        EXPECT_FALSE(p.transfer.receiveFileCreated);
        EXPECT_TRUE(test::pendingFilesIn(w.drivePath('A')).empty());
    }
}

// Stores `records` records of `data` and the flush at the end, as a receive does;
// false when a full disk ended it.
bool storeAll(Program& p, const std::string& data, int records) {
    // Abandoned may come from a burst in storeRecord, from the flush or from the close; each gives
    // false, so callers tell them apart by what is on the disk and the screen.
    try {
        for (int i = 0; i < records; ++i) {
            std::copy_n(data.data() + i * 128, 128, p.work.defaultDta());
            storeRecord(p.transfer);
        }
        flushTransferBuffer(p.transfer);
        closeTransferFile(p.transfer);
    } catch (const Abandoned&) {
        return false;
    }
    return true;
}

TEST(DiskFull, SavesTheWholeRecordsWrittenUnderTheName) {
    using bdos::DiskCall;
    struct Case {
        const char* what;
        std::function<void(test::FailingDisk&)> arm;
        int recordsKept;
    };
    // The first write puts 32 records on the disk and the second one fails. When it is cut short
    // at 200 bytes, one more whole record fits and the other 72 bytes are dropped, which makes 33.
    const Case cases[] = {
        {"no space for the second burst", [](test::FailingDisk& d) { d.failAt(DiskCall::write, 2, ENOSPC); }, 32},
        {"an I/O error in the second burst", [](test::FailingDisk& d) { d.failAt(DiskCall::write, 2, EIO); }, 32},
        {"the second burst cut short", [](test::FailingDisk& d) { d.shortWriteAt(2, 200); }, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        Program& p = prepared(w);
        nameDefaultFcb(p, "RECV.DAT");
        createReceiveFile(p.transfer);
        // 70 records at 32 a burst bring the second write at record 64, inside storeRecord and
        // before the flush.
        const std::string data = deterministicData(128 * 70);
        // The failing disk comes in only after the file is made, so the creation succeeds and the
        // writes counted are the bursts.
        test::FailingDisk disk;
        c.arm(disk);
        EXPECT_FALSE(storeAll(p, data, 70));
        EXPECT_EQ(w.readFile('A', "RECV.DAT"), data.substr(0, 128 * c.recordsKept));
        EXPECT_EQ(w.screen(), "++ DISK FULL, SAVING PARTIAL FILE ++\x07\r\n");
        // Only the cancel sequence goes out here, without the space that follows it after CTL-X.
        EXPECT_EQ(w.remote.received(), kCancelSequence);
        EXPECT_FALSE(p.transfer.receiveFileCreated);
        EXPECT_TRUE(test::pendingFilesIn(w.drivePath('A')).empty());
    }
}

// A file whose data or name the disk will not make durable is not left under its
// name: the single receive fails silently, as a failed close does, a batch cancels
// and says the unfinished file is deleted.
TEST(CloseTransferFile, AFileThatCannotBeMadeDurableIsNotLeft) {
    using bdos::DiskCall;
    // Both ways a close can fail are tried in a single receive and in a batch: syncing the data,
    // and the rename that gives the file its name.
    for (const bool batch : {false, true}) {
        for (const DiskCall call : {DiskCall::syncFile, DiskCall::rename}) {
            SCOPED_TRACE(std::to_string(batch) + " " + std::to_string(static_cast<int>(call)));
            World w;
            Program& p = prepared(w);
            if (batch) giveOption(p.work, 'B');
            // Set by hand, because the test calls the file operations directly and runs no receive
            // command.
            p.transfer.receiving = true;
            nameDefaultFcb(p, "RECV.DAT");
            createReceiveFile(p.transfer);
            test::FailingDisk disk;
            disk.failAt(call, 1, EIO);
            // Three records do not fill a burst, so they are written by the flush, which succeeds;
            // the failure comes in the close.
            EXPECT_FALSE(storeAll(p, deterministicData(128 * 3), 3));
            EXPECT_FALSE(w.fileExists('A', "RECV.DAT"));
            EXPECT_TRUE(test::pendingFilesIn(w.drivePath('A')).empty());
            EXPECT_EQ(p.transfer.transferFailed, 1);
            // Both kinds delete the file and set transferFailed, but only the batch says so on the
            // screen.
            EXPECT_EQ(contains(w.screen(), "++ UNFINISHED FILE DELETED ++"), batch) << w.screen();
        }
    }
}

TEST(ReceivedNames, OnlyPlainCpmNamesPass) {
    struct Case {
        std::string bytes;
        bool plain;
    };
    // The bytes are eight of name and three of type, and spaces may only pad the end of either
    // part: "READ    ME " passes, "FO O    TXT" does not. A shorter name such as "A" will do,
    // twelve bytes are too many, and '?' passes where '*' is refused.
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
        // The length is passed along, so the name with a NUL inside is judged on all three bytes
        // and not cut to "A".
        EXPECT_EQ(isPlainReceivedName(bytes, static_cast<int>(c.bytes.size())), c.plain) << c.bytes;
    }
}

TEST(DeleteUnfinishedFile, DeletesOnlyTheFileThisTransferMade) {
    World w;
    Program& p = prepared(w);
    w.writeFile('A', "OTHER.TXT", "keep");
    nameDefaultFcb(p, "OTHER.TXT");
    // The FCB names a file that exists, but this transfer has made none, so nothing may be
    // deleted.
    deleteUnfinishedFile(p.transfer);  // nothing made yet
    EXPECT_TRUE(w.fileExists('A', "OTHER.TXT"));
    nameDefaultFcb(p, "NEW.TXT");
    createReceiveFile(p.transfer);
    // The temporary string lives to the end of this statement, long enough for the copy.
    std::copy_n(deterministicData(128).data(), 128, p.work.defaultDta());
    storeRecord(p.transfer);
    flushTransferBuffer(p.transfer);
    nameDefaultFcb(p, "OTHER.TXT");  // the FCB names something else by now
    // True means that a file was deleted. The second call below returns false, as the first one
    // leaves nothing to delete.
    EXPECT_TRUE(deleteUnfinishedFile(p.transfer));
    EXPECT_FALSE(w.fileExists('A', "NEW.TXT"));
    EXPECT_TRUE(w.fileExists('A', "OTHER.TXT"));
    EXPECT_TRUE(test::pendingFilesIn(w.drivePath('A')).empty());
    EXPECT_FALSE(deleteUnfinishedFile(p.transfer));
}

TEST(CreateReceiveFile, AFileThatCannotBeMadeIsAnErrorAbort) {
    World w;
    Program& p = prepared(w);
    w.writeFile('A', "RO.TXT", "x");
    // Mode 0444 makes the existing file read-only, and createReceiveFile gives up on it with an
    // error.
    chmod((w.drivePath('A') + "/RO.TXT").c_str(), 0444);
    nameDefaultFcb(p, "RO.TXT");
    EXPECT_THROW(createReceiveFile(p.transfer), Abandoned);
    EXPECT_EQ(w.screen(), "++ ERROR -- Can not open file ++\r\n++ Directory is perhaps full ++\x07\r\n");
    // The flag stays clear, so the file that was already there does not count as one made by this
    // transfer.
    EXPECT_FALSE(p.transfer.receiveFileCreated);
    EXPECT_EQ(p.transfer.transferFailed, 1);
}

}  // namespace
}  // namespace vandro::sim
