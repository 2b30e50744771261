/*
 * Checks how records move between host files and the position kept in an FCB. Tests write or read
 * through a Bdos, one record at a time through the DTA or in runs through a buffer of their own,
 * and then compare the position bytes, the data and the size of the host file. Others replace,
 * rename, delete or protect the host file while an FCB still refers to it. Where a full disk is
 * needed, a forked child runs under a file size limit and reports through its exit status.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bdos_fixture.h"

namespace vandro::bdos_test {
namespace {

// Byte offsets in the FCB. An extent covers 128 records, and S2 goes up by one for every 32
// extents.
constexpr int kExtent = 12, kS2 = 14, kRecordCount = 15, kCurrentRecord = 32;

// The three position bytes as one value, so that an EXPECT_EQ checks them together.
struct Position {
    int s2, extent, current;
    bool operator==(const Position&) const = default;
};

Position positionOf(const Fcb& fcb) { return {fcb[kS2], fcb[kExtent], fcb[kCurrentRecord]}; }
// Folds the position into one record number: S2 0, extent 2, current 44 gives 2 * 128 + 44 = 300.
uint32_t recordPositionOf(const Fcb& fcb) {
    return (uint32_t(fcb[kS2]) * 32 + fcb[kExtent]) * 128 + fcb[kCurrentRecord];
}

// Each byte differs by 7 between neighbouring records, so a record that is off by one place is
// noticed. Values wrap at 256, so the pattern comes round again after 256 records.
void fillRecord(std::array<uint8_t, kRecord>& dta, int n) {
    for (int i = 0; i < kRecord; ++i) dta[i] = static_cast<uint8_t>(n * 7 + i);
}

using BdosRecords = BdosTest;

TEST_F(BdosRecords, MultiExtentFileWritesAndReadsBackRecordByRecord) {
    // Two full extents and 44 records of a third, so the position crosses an extent boundary
    // twice.
    constexpr int kRecords = 300;
    Fcb out = fcbFor("BIG.DAT");
    ASSERT_EQ(bdos.makeFile(out.data()), 0);
    for (int n = 0; n < kRecords; ++n) {
        fillRecord(dta, n);
        ASSERT_EQ(bdos.writeSequential(out.data()), 0) << n;
        // The carry is made by the write that fills an extent: after n = 127 the position is
        // already extent 1, record 0.
        EXPECT_EQ(positionOf(out), (Position{0, (n + 1) / 128, (n + 1) % 128})) << n;
    }
    // The count is that of the current extent and not of the file: 44.
    EXPECT_EQ(out[kRecordCount], 300 - 256);
    ASSERT_EQ(bdos.closeFile(out.data()), 0);
    ASSERT_EQ(fs::file_size(drive / "BIG.DAT"), uintmax_t{kRecords} * kRecord);

    Fcb in = fcbFor("BIG.DAT");
    ASSERT_EQ(bdos.openFile(in.data()), 0);
    EXPECT_EQ(in[kRecordCount], 128);
    std::array<uint8_t, kRecord> expected{};
    for (int n = 0; n < kRecords; ++n) {
        ASSERT_EQ(bdos.readSequential(in.data()), 0) << n;
        fillRecord(expected, n);
        ASSERT_EQ(dta, expected) << n;
    }
    EXPECT_EQ(bdos.readSequential(in.data()), 1);
    // Reading at the end again gives the same answer, and the position below has not moved past
    // record 300.
    EXPECT_EQ(bdos.readSequential(in.data()), 1);
    EXPECT_EQ(positionOf(in), (Position{0, 2, 44}));

    // Opened at its third extent: the count is that extent's, reading starts there.
    Fcb third = fcbFor("BIG.DAT");
    // The extent byte is an input to open and has to be set before the call.
    third[kExtent] = 2;
    ASSERT_EQ(bdos.openFile(third.data()), 0);
    EXPECT_EQ(third[kRecordCount], 44);
    EXPECT_EQ(positionOf(third), (Position{0, 2, 0}));
    ASSERT_EQ(bdos.readSequential(third.data()), 0);
    fillRecord(expected, 256);
    EXPECT_EQ(dta, expected);
}

TEST_F(BdosRecords, PositionCarriesFromExtentIntoS2) {
    Fcb fcb = fcbFor("S2.DAT");
    ASSERT_EQ(bdos.makeFile(fcb.data()), 0);
    // Extent 31, record 127 is record 31 * 128 + 127 = 4095, the last one with S2 at 0. Setting
    // the bytes by hand gets there without writing the 4095 records before it.
    fcb[kExtent] = 31;
    fcb[kCurrentRecord] = 127;
    fillRecord(dta, 1);
    ASSERT_EQ(bdos.writeSequential(fcb.data()), 0);
    EXPECT_EQ(positionOf(fcb), (Position{1, 0, 0}));
    fillRecord(dta, 2);
    ASSERT_EQ(bdos.writeSequential(fcb.data()), 0);
    EXPECT_EQ(positionOf(fcb), (Position{1, 0, 1}));
    ASSERT_EQ(bdos.closeFile(fcb.data()), 0);
    EXPECT_EQ(fs::file_size(drive / "S2.DAT"), uintmax_t{4097} * kRecord);

    const std::string host = readHostFile(drive / "S2.DAT");
    std::array<uint8_t, kRecord> expected{};
    fillRecord(expected, 2);
    // Record 4096 is the last, so the rest of the file from there is exactly one record.
    EXPECT_EQ(host.substr(4096 * kRecord), std::string(expected.begin(), expected.end()));
    fillRecord(expected, 1);
    EXPECT_EQ(host.substr(4095 * kRecord, kRecord), std::string(expected.begin(), expected.end()));
}

// The last record an FCB can name is written once; after it the FCB stays used up
// instead of wrapping round to record 0.
TEST_F(BdosRecords, TheLastAddressableRecordDoesNotWrapToTheStart) {
    Fcb fcb = fcbFor("END.DAT");
    ASSERT_EQ(bdos.makeFile(fcb.data()), 0);
    fillRecord(dta, 5);
    ASSERT_EQ(bdos.writeSequential(fcb.data()), 0);
    // The highest position: (255 * 32 + 31) * 128 + 127 = 1048575.
    fcb[kS2] = 255;
    fcb[kExtent] = 31;
    fcb[kCurrentRecord] = 127;
    ASSERT_EQ(bdos.writeSequential(fcb.data()), 0);
    // The current record stays at 128, one past the last of an extent, with nothing left to carry
    // into. That marks the FCB as used up, and the calls below must refuse it.
    EXPECT_EQ(positionOf(fcb), (Position{255, 31, 128}));
    fillRecord(dta, 9);
    EXPECT_NE(bdos.writeSequential(fcb.data()), 0);
    EXPECT_EQ(bdos.readSequential(fcb.data()), 1);
    ASSERT_EQ(bdos.closeFile(fcb.data()), 0);
    std::array<uint8_t, kRecord> first{};
    fillRecord(first, 5);
    std::array<uint8_t, kRecord> host{};
    // Reads just the first record, since the file is 128 MiB long; it must still hold the pattern
    // written first.
    std::ifstream(drive / "END.DAT", std::ios::binary).read(reinterpret_cast<char*>(host.data()), kRecord);
    EXPECT_EQ(host, first);
    // 1048576 records of 128 bytes are 2 to the power of 27.
    EXPECT_EQ(fs::file_size(drive / "END.DAT"), uintmax_t{1} << 27);
}

TEST_F(BdosRecords, PartialLastRecordIsPaddedWithCtrlZ) {
    struct Case {
        size_t bytes;
        uint32_t records;
    };
    // The record count is the size rounded up to whole records: 129 bytes give 2, and 16385, which
    // is 128 * 128 + 1, gives 129 and so reaches into a second extent.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{127, 1}, Case{128, 1}, Case{129, 2}, Case{16385, 129}}) {
        std::string data(c.bytes, '\0');
        for (size_t i = 0; i < c.bytes; ++i) data[i] = static_cast<char>('a' + i % 26);
        writeHostFile(drive / "PART.TXT", data);

        Fcb size = fcbFor("PART.TXT");
        // Filled with junk so that a byte computeFileSize leaves alone shows up in the result.
        size[33] = size[34] = size[35] = 0xEE;
        bdos.computeFileSize(size.data());
        EXPECT_EQ(randomRecord(size), c.records) << c.bytes;

        Fcb fcb = fcbFor("PART.TXT");
        ASSERT_EQ(bdos.openFile(fcb.data()), 0);
        std::string read;
        for (uint32_t n = 0; n < c.records; ++n) {
            // Cleared before each read, so the padding must come from this read and not from an
            // earlier one.
            dta.fill(0);
            ASSERT_EQ(bdos.readSequential(fcb.data()), 0) << c.bytes << " record " << n;
            read.append(dta.begin(), dta.end());
        }
        EXPECT_EQ(bdos.readSequential(fcb.data()), 1) << c.bytes;
        std::string expected = data;
        // resize fills only what it adds, so sizes of 0 and 128 expect no padding at all.
        expected.resize(size_t{c.records} * kRecord, static_cast<char>(kCtrlZ));
        EXPECT_EQ(read, expected) << c.bytes;
    }
}

TEST_F(BdosRecords, FileSizeUsesAllThreeRandomRecordBytes) {
    const fs::path path = drive / "HUGE.DAT";
    writeHostFile(path, "");
    // Five bytes short of 65537 records, which still counts as 65537. That is 0x10001, so the
    // third random record byte has to be set.
    fs::resize_file(path, (uintmax_t{65536} + 1) * kRecord - 5);
    Fcb fcb = fcbFor("huge.dat");
    bdos.computeFileSize(fcb.data());
    EXPECT_EQ(randomRecord(fcb), 65537u);

    Fcb missing = fcbFor("NONE.DAT");
    missing[33] = missing[34] = missing[35] = 0xEE;
    bdos.computeFileSize(missing.data());
    EXPECT_EQ(randomRecord(missing), 0u);
}

// The child writes under a small file size limit and reports through its exit
// status how many records went in and what the failing write returned.
TEST_F(BdosRecords, WriteBeyondTheFileSizeLimitReportsDiskFull) {
    constexpr rlim_t kLimit = 1000;  // 7 whole records and part of an 8th
    // The limit binds the whole process, and a lowered hard limit cannot be raised again without
    // privilege, so it is set in a child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process; ignored, the write fails with an error that
        // Bdos can report.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
        Fcb fcb = fcbFor("FULL.DAT");
        if (bdos.makeFile(fcb.data()) != 0) _exit(101);
        for (int n = 0; n < 50; ++n) {
            fillRecord(dta, n);
            const uint8_t result = bdos.writeSequential(fcb.data());
            if (result != 0) {
                bdos.closeFile(fcb.data());
                // Record number times ten plus the result: 7 records in and result 2 give 72,
                // while 100 to 102 mean that the test itself went wrong. _exit runs no
                // destructors, so the child does not tear down its copy of the fixture.
                _exit(n * 10 + result);
            }
        }
        _exit(102);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7 * 10 + 2);
    // The records before the failing one stay, the failing one leaves nothing.
    EXPECT_EQ(fs::file_size(drive / "FULL.DAT"), uintmax_t{7} * kRecord);
}

TEST_F(BdosRecords, WritingADeletedFileFailsWithoutMakingItAgain) {
    Fcb fcb = fcbFor("GONE.DAT");
    ASSERT_EQ(bdos.makeFile(fcb.data()), 0);
    ASSERT_EQ(bdos.writeSequential(fcb.data()), 0);
    Fcb del = fcbFor("GONE.DAT");
    ASSERT_EQ(bdos.deleteFile(del.data()), 0);
    // The FCB has already written to this file, so a host file still held open must not let the
    // write pass as a success.
    EXPECT_NE(bdos.writeSequential(fcb.data()), 0);
    EXPECT_EQ(bdos.closeFile(fcb.data()), 0xFF);
    EXPECT_FALSE(fs::exists(drive / "GONE.DAT"));
}

TEST_F(BdosRecords, FilesChangedBehindAnOpenFcbAreFoundAgainByName) {
    writeHostFile(drive / "SEEN.TXT", std::string(2 * kRecord, 'a'));
    Fcb fcb = fcbFor("SEEN.TXT");
    ASSERT_EQ(bdos.openFile(fcb.data()), 0);
    ASSERT_EQ(bdos.readSequential(fcb.data()), 0);
    EXPECT_EQ(dta[0], 'a');

    // Replaced by a new file of the same name: the next record comes from it.
    writeHostFile(drive / "NEXT.TMP", std::string(2 * kRecord, 'b'));
    fs::rename(drive / "NEXT.TMP", drive / "SEEN.TXT");
    // The position survives the change of file: this is the second record of the new file.
    ASSERT_EQ(bdos.readSequential(fcb.data()), 0);
    EXPECT_EQ(dta[0], 'b');

    // Renamed away: the name now means nothing.
    fs::rename(drive / "SEEN.TXT", drive / "OTHER.TXT");
    // A file that is gone reads like the end of a file, but the close does report the failure.
    EXPECT_EQ(bdos.readSequential(fcb.data()), 1);
    EXPECT_EQ(bdos.closeFile(fcb.data()), 0xFF);
}

// A transfer's buffer goes to and from the file as one run of records.
TEST_F(BdosRecords, RunsMoveTheSameRecordsAsOneAtATime) {
    constexpr int kRecords = 300;
    std::vector<uint8_t> records(kRecords * kRecord);
    // 128 * 13 is 1664, an odd multiple of 128, so without the added record number every second
    // record would be the same.
    for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<uint8_t>(i * 13 + i / kRecord);
    Fcb out = fcbFor("RUN.DAT");
    ASSERT_EQ(bdos.makeFile(out.data()), 0);
    // Runs of 128, 128 and 44 records.
    for (int at = 0; at < kRecords; at += 128) {
        const auto count = static_cast<uint32_t>(std::min(128, kRecords - at));
        ASSERT_EQ(bdos.writeSequentialRun(out.data(), &records[size_t(at) * kRecord], count), count) << at;
    }
    EXPECT_EQ(positionOf(out), (Position{0, 2, 44}));
    EXPECT_EQ(out[kRecordCount], 44);
    ASSERT_EQ(bdos.closeFile(out.data()), 0);
    EXPECT_EQ(readHostFile(drive / "RUN.DAT"), std::string(records.begin(), records.end()));

    // Read back: whole runs, then the rest, then nothing; the same place as records.
    Fcb in = fcbFor("RUN.DAT");
    ASSERT_EQ(bdos.openFile(in.data()), 0);
    std::vector<uint8_t> back(128 * kRecord);
    std::vector<uint8_t> got;
    // A run that meets the end of the file returns fewer records than asked for, and 0 once
    // nothing is left.
    for (uint32_t expected : {128u, 128u, 44u, 0u}) {
        ASSERT_EQ(bdos.readSequentialRun(in.data(), back.data(), 128), expected);
        got.insert(got.end(), back.begin(), back.begin() + expected * kRecord);
    }
    EXPECT_EQ(got, records);
    EXPECT_EQ(positionOf(in), (Position{0, 2, 44}));

    // A last partial record is filled up with Ctrl-Z, as a single read fills it.
    writeHostFile(drive / "PART.TXT", std::string(kRecord + 3, 'p'));
    Fcb part = fcbFor("PART.TXT");
    ASSERT_EQ(bdos.openFile(part.data()), 0);
    // The 131 bytes make 2 records, the second filled up with 125 Ctrl-Z.
    ASSERT_EQ(bdos.readSequentialRun(part.data(), back.data(), 128), 2u);
    EXPECT_EQ(std::string(back.begin(), back.begin() + 2 * kRecord),
              std::string(kRecord + 3, 'p') + std::string(kRecord - 3, '\x1A'));
}

TEST_F(BdosRecords, ARunLooksAtTheFileOnceAndStopsAtAFullDisk) {
    writeHostFile(drive / "SEEN.TXT", std::string(2 * kRecord, 'a'));
    Fcb fcb = fcbFor("SEEN.TXT");
    ASSERT_EQ(bdos.openFile(fcb.data()), 0);
    std::vector<uint8_t> buffer(4 * kRecord);
    ASSERT_EQ(bdos.readSequentialRun(fcb.data(), buffer.data(), 1), 1u);
    // Replaced by a new file of the same name: the next run comes from it.
    writeHostFile(drive / "NEXT.TMP", std::string(3 * kRecord, 'b'));
    fs::rename(drive / "NEXT.TMP", drive / "SEEN.TXT");
    // One record was already read, so 2 of the new file's 3 are left although 4 are asked for.
    ASSERT_EQ(bdos.readSequentialRun(fcb.data(), buffer.data(), 4), 2u);
    EXPECT_EQ(buffer[0], 'b');
    fs::rename(drive / "SEEN.TXT", drive / "OTHER.TXT");
    EXPECT_EQ(bdos.readSequentialRun(fcb.data(), buffer.data(), 4), 0u);
    // Like a single write, a run must not create the file again.
    EXPECT_EQ(bdos.writeSequentialRun(fcb.data(), buffer.data(), 4), 0u);
    EXPECT_FALSE(fs::exists(drive / "SEEN.TXT"));

    constexpr rlim_t kLimit = 1000;  // 7 whole records and part of an 8th
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
        Fcb full = fcbFor("FULL.DAT");
        if (bdos.makeFile(full.data()) != 0) _exit(101);
        std::vector<uint8_t> records(50 * kRecord, 'f');
        const uint32_t put = bdos.writeSequentialRun(full.data(), records.data(), 50);
        // The position must move by just the records that went in, or the next write would leave a
        // gap or overwrite one.
        if (recordPositionOf(full) != put) _exit(102);
        bdos.closeFile(full.data());
        _exit(static_cast<int>(put));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // The whole records stay, the one cut short leaves nothing.
    EXPECT_EQ(fs::file_size(drive / "FULL.DAT"), uintmax_t{7} * kRecord);
}

TEST_F(BdosRecords, AnFcbKeepsItsFileWhenDriveAndUserChange) {
    TempDir other;
    bdos.mapDrive(1, other.path());
    Fcb capture = fcbFor("CAPTURE.TXT");
    ASSERT_EQ(bdos.makeFile(capture.data()), 0);
    ASSERT_EQ(bdos.openFile(capture.data()), 0);
    fillRecord(dta, 1);
    ASSERT_EQ(bdos.writeSequential(capture.data()), 0);
    // The FCB's drive byte is 0, the current drive, so a new look-up from here on would go to the
    // other directory.
    bdos.selectDisk(1);
    bdos.getSetUser(3);
    fillRecord(dta, 2);
    ASSERT_EQ(bdos.writeSequential(capture.data()), 0);
    EXPECT_EQ(bdos.closeFile(capture.data()), 0);
    EXPECT_EQ(fs::file_size(drive / "CAPTURE.TXT"), uintmax_t{2} * kRecord);
    // Not even a directory for user 3 may have been made there.
    EXPECT_TRUE(fs::is_empty(other.path()));
}

TEST_F(BdosRecords, ReadOnlyFilesAreNotWrittenUntilWritableAgain) {
    writeHostFile(drive / "RO.TXT", std::string(kRecord, 'r'));
    fs::permissions(drive / "RO.TXT", fs::perms::owner_read | fs::perms::group_read);
    Fcb fcb = fcbFor("RO.TXT");
    ASSERT_EQ(bdos.openFile(fcb.data()), 0);
    fillRecord(dta, 3);
    EXPECT_NE(bdos.writeSequential(fcb.data()), 0);
    EXPECT_EQ(bdos.makeFile(fcb.data()), 0xFF);
    EXPECT_EQ(readHostFile(drive / "RO.TXT"), std::string(kRecord, 'r'));

    fs::permissions(drive / "RO.TXT", fs::perms::owner_write, fs::perm_options::add);
    // The same FCB goes on without a new open, and its position is still record 0, as the first
    // byte of the file shows below.
    EXPECT_EQ(bdos.writeSequential(fcb.data()), 0);
    EXPECT_EQ(bdos.closeFile(fcb.data()), 0);
    EXPECT_EQ(readHostFile(drive / "RO.TXT")[0], static_cast<char>(dta[0]));
}

// Between records the host file stays open (a long transfer does not open and
// close it once per record); closing the FCB lets it go.
TEST_F(BdosRecords, SequentialRecordsKeepTheHostFileOpenUntilClose) {
    // The links under /proc/self/fd show resolved paths, so the expected path has to be resolved
    // too.
    const fs::path path = fs::canonical(drive.path()) / "KEEP.DAT";
    auto descriptorsOnFile = [&path] {
        int count = 0;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            // The error code keeps a link that cannot be read from throwing; it just does not
            // match.
            std::error_code ec;
            if (fs::read_symlink(fd.path(), ec) == path) ++count;
        }
        return count;
    };
    Fcb fcb = fcbFor("KEEP.DAT");
    ASSERT_EQ(bdos.makeFile(fcb.data()), 0);
    for (int n = 0; n < 200; ++n) ASSERT_EQ(bdos.writeSequential(fcb.data()), 0);
    // 200 records cross an extent boundary, and still there is exactly one descriptor: neither
    // closed in between nor opened a second time.
    EXPECT_EQ(descriptorsOnFile(), 1);
    EXPECT_EQ(bdos.closeFile(fcb.data()), 0);
    EXPECT_EQ(descriptorsOnFile(), 0);
}

}  // namespace
}  // namespace vandro::bdos_test
