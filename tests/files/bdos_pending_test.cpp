// Pending files: a received file is invisible until its close puts it whole under its
// name; a failing disk leaves it whole or absent; leftovers of dead runs go, nothing
// else does.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "bdos_fixture.h"
#include "files/failing_disk.h"

namespace vandro::bdos_test {
namespace {

using bdos::DiskCall;
using test::FailingDisk;
using test::pendingFilesIn;

using BdosPending = BdosTest;

// Record n is filled with the letter 'a' + n. dta must be the buffer that was handed to setDta,
// since writeSequential takes its data from there and not from an argument. The function returns
// void because ASSERT_EQ needs that, and a failed ASSERT_EQ leaves only this helper, not the test
// that called it.
void writeRecords(Bdos& bdos, Fcb& fcb, std::array<uint8_t, kRecord>& dta, int records) {
    for (int n = 0; n < records; ++n) {
        dta.fill(static_cast<uint8_t>('a' + n));
        ASSERT_EQ(bdos.writeSequential(fcb.data()), 0) << n;
    }
}

// Mirrors the fill of writeRecords, and the two must change together: recordsOf(3) is 128 times
// 'a', then 'b', then 'c', 384 bytes in all.
std::string recordsOf(int records) {
    std::string data;
    for (int n = 0; n < records; ++n) data += std::string(kRecord, static_cast<char>('a' + n));
    return data;
}

TEST_F(BdosPending, NoFileFunctionSeesItUntilItsCloseGivesItTheName) {
    Fcb fcb = fcbFor("FOO.TXT");
    ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
    writeRecords(bdos, fcb, dta, 3);
    // The host directory does hold a file at this point, so the empty searches below show that it
    // is hidden and not merely unwritten.
    ASSERT_EQ(pendingFilesIn(drive.path()).size(), 1u);

    EXPECT_TRUE(search("????????.???").empty());
    EXPECT_TRUE(search("FOO.TXT").empty());
    Fcb other = fcbFor("FOO.TXT");
    EXPECT_EQ(bdos.openFile(other.data()), 0xFF);
    EXPECT_EQ(bdos.deleteFile(other.data()), 0xFF);
    bdos.computeFileSize(other.data());
    // A size of 0 is what a missing file gives.
    EXPECT_EQ(randomRecord(other), 0u);
    Fcb rename = renameFcb("FOO.TXT", "BAR.TXT");
    EXPECT_EQ(bdos.renameFile(rename.data()), 0xFF);
    EXPECT_FALSE(fs::exists(drive / "FOO.TXT"));

    ASSERT_EQ(bdos.closeFile(fcb.data()), 0);
    EXPECT_EQ(readHostFile(drive / "FOO.TXT"), recordsOf(3));
    EXPECT_EQ(search("????????.???"), std::vector<std::string>{"FOO.TXT"});
    EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
    // The close has ended the pending state, so nothing is left to abandon.
    EXPECT_FALSE(bdos.abandonPendingFile(fcb.data()));
}

// A pending file removed behind the program's back is not looked for again by its
// name: the records that follow must not go into the file of that name, nor the
// close report a whole file.
TEST_F(BdosPending, RemovedBehindOurBackItsRecordsNeverReachTheFileOfItsName) {
    writeHostFile(drive / "FOO.TXT", "old");
    Fcb fcb = fcbFor("FOO.TXT");
    ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
    writeRecords(bdos, fcb, dta, 1);
    const auto pending = pendingFilesIn(drive.path());
    ASSERT_EQ(pending.size(), 1u);
    // An ordinary open file that vanishes is looked up again by its name, which here would find
    // the old FOO.TXT and write into it.
    fs::remove(drive / pending[0]);
    dta.fill('z');
    EXPECT_NE(bdos.writeSequential(fcb.data()), 0);
    // The close has to fail as well: a success would tell the caller that the file arrived whole.
    EXPECT_NE(bdos.closeFile(fcb.data()), 0);
    EXPECT_EQ(readHostFile(drive / "FOO.TXT"), "old");
}

TEST_F(BdosPending, AbandonedItIsGoneAndAFileOfTheNameStays) {
    writeHostFile(drive / "foo.txt", "old");
    Fcb fcb = fcbFor("FOO.TXT");
    ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
    writeRecords(bdos, fcb, dta, 2);
    // A newly made FCB will do, so the pending file is found by what the FCB names and not by the
    // FCB used to make it. The second call returns false because the first one used it up.
    EXPECT_TRUE(bdos.abandonPendingFile(fcbFor("FOO.TXT").data()));
    EXPECT_FALSE(bdos.abandonPendingFile(fcbFor("FOO.TXT").data()));
    EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
    EXPECT_EQ(readHostFile(drive / "foo.txt"), "old");
}

TEST_F(BdosPending, TheCloseReplacesOnlyTheFileOfItsName) {
    writeHostFile(drive / "foo.txt", "old");
    writeHostFile(drive / "FOO.BAK", "backup");
    Fcb fcb = fcbFor("FOO.TXT");
    ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
    writeRecords(bdos, fcb, dta, 1);
    ASSERT_EQ(bdos.closeFile(fcb.data()), 0);
    // The host spelling that stood for the name keeps standing for it.
    EXPECT_EQ(readHostFile(drive / "foo.txt"), recordsOf(1));
    // A second spelling beside foo.txt would leave two host files for one name.
    EXPECT_FALSE(fs::exists(drive / "FOO.TXT"));
    EXPECT_EQ(readHostFile(drive / "FOO.BAK"), "backup");
    EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
}

TEST_F(BdosPending, RefusedWhereMakeFileIsRefused) {
    writeHostFile(drive / "RO.TXT", "keep");
    fs::permissions(drive / "RO.TXT", fs::perms::owner_read);
    fs::create_symlink("/etc/passwd", drive / "LINK.TXT");
    fs::create_directory(drive / "DIR.TXT");
    // One name for each ground of refusal: a read-only file, a link, a directory and a wildcard.
    for (const char* name : {"RO.TXT", "LINK.TXT", "DIR.TXT", "A?.TXT"}) {
        Fcb fcb = fcbFor(name);
        EXPECT_EQ(bdos.makePendingFile(fcb.data()), 0xFF) << name;
    }
    // A refusal must come without leaving a pending file behind.
    EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
    EXPECT_EQ(readHostFile(drive / "RO.TXT"), "keep");
}

TEST_F(BdosPending, AReadOnlyFileThatAppearsMeanwhileIsNotReplaced) {
    Fcb fcb = fcbFor("FOO.TXT");
    ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
    writeRecords(bdos, fcb, dta, 1);
    // The name was free when the pending file was made, so the read-only check has to be done
    // again at the close.
    writeHostFile(drive / "FOO.TXT", "theirs");
    fs::permissions(drive / "FOO.TXT", fs::perms::owner_read);
    EXPECT_EQ(bdos.closeFile(fcb.data()), 0xFF);
    EXPECT_EQ(readHostFile(drive / "FOO.TXT"), "theirs");
    // The refused close keeps the pending file, so it is still the caller's to abandon.
    EXPECT_TRUE(bdos.abandonPendingFile(fcb.data()));
    EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
}

// What a failing disk does to the close: the file lands whole or not at all.
TEST_F(BdosPending, ACloseTheDiskFailsLeavesTheFilePendingOrWhole) {
    struct Case {
        DiskCall call;
        int error;
        // Whether the file stands under its name after the close, although the close reports
        // failure in every row.
        bool landed;
    };
    const Case cases[] = {
        {DiskCall::syncFile, EIO, false},
        {DiskCall::rename, EIO, false},
        {DiskCall::rename, ENOSPC, false},
        // The data and the name are in place; only the name's lasting is in doubt.
        {DiskCall::syncDirectory, EIO, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        fs::remove(drive / "FOO.TXT");
        Fcb fcb = fcbFor("FOO.TXT");
        ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
        writeRecords(bdos, fcb, dta, 2);
        // Set up after the records are written, so the make and the writes run undisturbed and the
        // first call of the chosen kind is one the close makes.
        FailingDisk disk;
        disk.failAt(c.call, 1, c.error);
        EXPECT_EQ(bdos.closeFile(fcb.data()), 0xFF);
        EXPECT_EQ(fs::exists(drive / "FOO.TXT"), c.landed);
        if (c.landed) {
            EXPECT_EQ(readHostFile(drive / "FOO.TXT"), recordsOf(2));
        }
        // Once the rename has happened the file is no longer pending, so abandoning it returns
        // false and must not remove it.
        EXPECT_EQ(bdos.abandonPendingFile(fcb.data()), !c.landed);
        EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
    }
}

TEST_F(BdosPending, WritesTheDiskFailsKeepWholeRecords) {
    {
        FailingDisk disk;
        // Records 0 and 1 go in and the third write fails with result 2. The next write succeeds,
        // and the file ends at 3 records, so the failure neither moved the position nor left a
        // gap.
        disk.failAt(DiskCall::write, 3, EIO, true);
        Fcb fcb = fcbFor("EIO.DAT");
        ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
        writeRecords(bdos, fcb, dta, 2);
        EXPECT_EQ(bdos.writeSequential(fcb.data()), 2);
        EXPECT_EQ(bdos.writeSequential(fcb.data()), 0);  // the failure was that call's alone
        ASSERT_EQ(bdos.closeFile(fcb.data()), 0);
        EXPECT_EQ(fs::file_size(drive / "EIO.DAT"), 3u * kRecord);
    }
    FailingDisk disk;
    // The run asks for 4 records, 512 bytes, but only 300 go out. That is 2 whole records (256
    // bytes) and 44 bytes of a third, which must be gone from the file in the end.
    disk.shortWriteAt(1, 300);
    Fcb fcb = fcbFor("SHORT.DAT");
    ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
    std::vector<uint8_t> run(4 * kRecord, 'r');
    EXPECT_EQ(bdos.writeSequentialRun(fcb.data(), run.data(), 4), 2u);
    EXPECT_EQ(bdos.writeSequentialRun(fcb.data(), run.data(), 2), 0u);
    ASSERT_EQ(bdos.closeFile(fcb.data()), 0);
    EXPECT_EQ(readHostFile(drive / "SHORT.DAT"), std::string(2 * kRecord, 'r'));
}

TEST_F(BdosPending, OnlyLeftoversOfRunsThatHaveGoneAreRemoved) {
    // Both have the full form of prefix, number, dash and upper case name, and nobody holds a lock
    // on them.
    const std::vector<std::string> leftovers = {".vandro-999999999-OLD.TXT", ".vandro-1-X"};
    // The first six do not have that form: a lower case name, a number with a leading zero, no
    // number, no name, or no prefix at all. The last three do have it and stay because of a lock
    // or because they are not regular files.
    const std::vector<std::string> kept = {
        ".vandro-1-lower.txt", ".vandro-01-A.TXT",     ".vandro--A.TXT",     ".vandro-12",        ".hidden",
        "notes.txt",           ".vandro-7-LOCKED.TXT", ".vandro-8-LINK.TXT", ".vandro-9-DIR.TXT",
    };
    for (const auto& name : leftovers) writeHostFile(drive / name, "partial");
    for (const auto& name : kept) {
        if (name.find("LINK") != std::string::npos)
            fs::create_symlink("notes.txt", drive / name);
        else if (name.find("DIR") != std::string::npos)
            fs::create_directory(drive / name);
        else
            writeHostFile(drive / name, "mine");
    }
    // A live run holds its pending file locked.
    const int held = open((drive / ".vandro-7-LOCKED.TXT").c_str(), O_RDONLY);
    // A flock belongs to the open file description, so this lock stands in the way of Bdos even
    // though both are in the same process.
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    Fcb fcb = fcbFor("NEW.TXT");
    // The drive was mapped before these files existed, so the clearing has to happen during this
    // make and close; the lock is held until both are done.
    ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
    ASSERT_EQ(bdos.closeFile(fcb.data()), 0);
    close(held);
    // symlink_status looks at the entry itself, where a plain exists would follow the link to
    // notes.txt.
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(drive / name))) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(drive / name))) << name;
    EXPECT_EQ(readHostFile(drive / "notes.txt"), "mine");
}

// The program's end (and LOG's reset) lets go of a file it was still receiving.
TEST_F(BdosPending, AResetOrTheEndOfTheFileLayerRemovesIt) {
    Fcb fcb = fcbFor("FOO.TXT");
    ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
    bdos.resetDiskSystem();
    EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
    {
        // Lives only in this block, so its destructor has run before the directory is looked at
        // again.
        Bdos ending;
        ending.mapDrive(0, drive.path());
        Fcb other = fcbFor("BAR.TXT");
        ASSERT_EQ(ending.makePendingFile(other.data()), 0);
        EXPECT_EQ(pendingFilesIn(drive.path()).size(), 1u);
    }
    EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
    EXPECT_TRUE(search("????????.???").empty());
}

TEST_F(BdosPending, MakingAnotherLetsGoOfTheFirst) {
    Fcb first = fcbFor("ONE.TXT");
    ASSERT_EQ(bdos.makePendingFile(first.data()), 0);
    Fcb second = fcbFor("TWO.TXT");
    ASSERT_EQ(bdos.makePendingFile(second.data()), 0);
    // Still one: there is a single pending file at a time, and making TWO.TXT has discarded
    // ONE.TXT, whose close then fails.
    EXPECT_EQ(pendingFilesIn(drive.path()).size(), 1u);
    EXPECT_EQ(bdos.closeFile(first.data()), 0xFF);
    ASSERT_EQ(bdos.closeFile(second.data()), 0);
    EXPECT_EQ(search("????????.???"), std::vector<std::string>{"TWO.TXT"});
}

}  // namespace
}  // namespace vandro::bdos_test
