// Byte streams on the drives: a received stream is exact (no padding) with the
// sender's time, whole under its name or absent or a partial file kept on purpose; a
// sent stream reads one file at any offset; every rule of names, user areas,
// read-only files and symlinks holds as for records.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "bdos_fixture.h"
#include "files/failing_disk.h"

namespace vandro::bdos_test {
namespace {

using bdos::DiskCall;
using test::FailingDisk;
using test::pendingFilesIn;

constexpr int64_t kSenderTime = 1577934245;  // 2020-01-02, well before any run of these tests

// Bytes that differ at every offset of a record and from record to record.
std::string patterned(size_t size, int seed = 0) {
    // 131 is odd, so the product takes 256 different low bytes before it repeats, and i / 251
    // shifts the sequence so that it does not repeat every 256 bytes: offset 0 gives 0, offset 1
    // gives 131, offset 256 gives 1 and not 0 again. A block written or read at the wrong offset
    // therefore shows up in a plain comparison.
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 251 + seed) & 0xFF);
    return data;
}

const uint8_t* bytesOf(const std::string& data) { return reinterpret_cast<const uint8_t*>(data.data()); }

// Whole seconds only, so that the result compares directly with a sender's time; the nanoseconds
// are dropped.
int64_t modifiedOf(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
}

class BdosStreams : public BdosTest {
protected:
    // Writes `data` in pieces of `piece` bytes (the last one shorter).
    void writeInPieces(Fcb& fcb, const std::string& data, size_t piece) {
        for (size_t at = 0; at < data.size(); at += piece) {
            // The offset of a failing piece is printed with the assertion. Empty data never enters
            // the loop, so an empty stream is made by the make and the close alone.
            const size_t count = std::min(piece, data.size() - at);
            ASSERT_EQ(bdos.writeStreamBytes(fcb.data(), bytesOf(data) + at, count), Bdos::ok) << at;
        }
    }

    // One complete receive: make, write, close, in that order, since the name holds the new bytes
    // only after the close. Pieces of 1000 are no multiple of a 128-byte record, so larger files
    // are also written across record boundaries.
    void receive(std::string_view name, const std::string& data, std::optional<int64_t> modified = kSenderTime) {
        Fcb fcb = fcbFor(name);
        ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
        writeInPieces(fcb, data, 1000);
        ASSERT_EQ(bdos.closeStream(fcb.data(), modified), Bdos::ok);
    }

    // The whole stream as reads of `piece` bytes give it.
    std::optional<std::string> readAll(const Fcb& fcb, size_t piece) {
        std::string data;
        std::vector<uint8_t> buffer(piece);
        for (;;) {
            // The bytes collected so far are the next offset; the stream is asked for an explicit
            // position each time. No value means the read was refused, which is kept apart from an
            // empty file.
            const auto got = bdos.readStreamAt(fcb.data(), data.size(), buffer.data(), piece);
            if (!got) return std::nullopt;
            data.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
            // A short read is the end. Ten bytes in pieces of 4 come as 4, 4 and 2; a size that is
            // an exact multiple of the piece takes one more read, which gives 0.
            if (*got < piece) return data;
        }
    }
};

TEST_F(BdosStreams, AReceivedFileHasExactlyTheBytesAndTheTimeSentAndReadsBackTheSame) {
    // The sizes sit at nothing, one byte and either side of a 128-byte record, where padding would
    // show, and then past a mebibyte with an odd tail. Each round replaces the file of the round
    // before.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{129}, size_t{(1 << 20) + 3}}) {
        SCOPED_TRACE(size);
        const std::string data = patterned(size, static_cast<int>(size));
        receive("SIZED.DAT", data);
        EXPECT_EQ(readHostFile(drive / "SIZED.DAT"), data);
        EXPECT_EQ(modifiedOf(drive / "SIZED.DAT"), kSenderTime);
        EXPECT_TRUE(pendingFilesIn(drive.path()).empty());

        Fcb fcb = fcbFor("sized.dat");
        const auto facts = bdos.openStream(fcb.data());
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->size, size);
        EXPECT_EQ(facts->modified, kSenderTime);
        // Once in pieces that are whole records and once in pieces that are not: the largest file
        // ends with a read of 3 bytes here and of 79 bytes in the next line.
        EXPECT_EQ(readAll(fcb, 1024), data);
        EXPECT_EQ(readAll(fcb, 100), data);
        ASSERT_EQ(bdos.closeFile(fcb.data()), 0);
    }
}

TEST_F(BdosStreams, WithoutASenderTimeTheFileKeepsItsTimeOfReceipt) {
    receive("NOW.TXT", "now", std::nullopt);
    // Holds because the sender's time lies years back: a file that was given that time, or an
    // older one, would fail here.
    EXPECT_GT(modifiedOf(drive / "NOW.TXT"), kSenderTime);
    const auto facts = bdos.streamFacts(fcbFor("NOW.TXT").data());
    ASSERT_TRUE(facts);
    EXPECT_EQ(*facts, (StreamFacts{3, modifiedOf(drive / "NOW.TXT")}));
}

TEST_F(BdosStreams, ReadsAtOffsetsGiveFewerBytesOnlyAtTheEnd) {
    writeHostFile(drive / "FILE.DAT", patterned(1000));
    Fcb fcb = fcbFor("FILE.DAT");
    ASSERT_TRUE(bdos.openStream(fcb.data()));
    struct Case {
        uint64_t offset;
        size_t most;
        size_t got;
    };
    // Reading at or past the end is a success with 0 bytes, not a refusal. The last offset is the
    // largest there is: added to 10 it would wrap round to 9, so an end computed that way would
    // look as if it lay inside the file.
    const Case cases[] = {
        {0, 100, 100},  {900, 100, 100}, {990, 100, 10},        {999, 1, 1},
        {1000, 100, 0}, {5000, 10, 0},   {~uint64_t{0}, 10, 0},
    };
    std::vector<uint8_t> buffer(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const auto got = bdos.readStreamAt(fcb.data(), c.offset, buffer.data(), c.most);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.got);
        // The offset is clamped because substr throws when it starts beyond the string; starting
        // exactly at 1000 gives the empty string.
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got)),
                  patterned(1000).substr(std::min<uint64_t>(c.offset, 1000), c.got));
    }
}

// A seek back mid-send must read the file the header described, not another one.
TEST_F(BdosStreams, AStreamReadsTheFileItOpenedAndNothingWithoutOne) {
    writeHostFile(drive / "SEND.DAT", "first file");
    Fcb fcb = fcbFor("SEND.DAT");
    std::array<uint8_t, 64> buffer{};
    // A filled-in name is not enough for reading; the stream must have been opened first.
    EXPECT_FALSE(bdos.readStreamAt(fcb.data(), 0, buffer.data(), buffer.size()));
    ASSERT_TRUE(bdos.openStream(fcb.data()));
    // The opened file moves to another name and a different one takes its place, so a read that
    // looked the name up again would return the second file's bytes.
    fs::rename(drive / "SEND.DAT", drive / "OLD.DAT");
    writeHostFile(drive / "SEND.DAT", "second file, longer");
    EXPECT_EQ(readAll(fcb, 4), "first file");
    // Its name no longer leads to it: said so, and closed all the same.
    EXPECT_EQ(bdos.closeFile(fcb.data()), 0xFF);
    // The close reported an error but still let go of the stream, so the block reads nothing now,
    // though a file of its name exists.
    EXPECT_FALSE(bdos.readStreamAt(fcb.data(), 0, buffer.data(), buffer.size()));
}

TEST_F(BdosStreams, NamesAreLookedUpWithoutRegardToCaseAndOnlyAsPlainNames) {
    writeHostFile(drive / "readme.txt", "lower");
    fs::create_symlink("/etc/passwd", drive / "LINK.TXT");
    fs::create_directory(drive / "DIR.TXT");
    // The type has four letters. Cut to three it would be LONGNAME.TEX, and that name must not
    // reach this file.
    writeHostFile(drive / "longname.text", "long");
    for (const char* name : {"README.TXT", "ReadMe.Txt"}) {
        Fcb fcb = fcbFor(name);
        EXPECT_EQ(bdos.streamFacts(fcb.data()), (StreamFacts{5, modifiedOf(drive / "readme.txt")})) << name;
        ASSERT_TRUE(bdos.openStream(fcb.data())) << name;
        EXPECT_EQ(readAll(fcb, 64), "lower");
    }
    // One name for each reason to refuse: a symlink, a directory, a host name that only fits when
    // cut, a wildcard that would match readme.txt, and a name that is not there. The facts, the
    // open and the resume must agree on all of them.
    for (const char* name : {"LINK.TXT", "DIR.TXT", "LONGNAME.TEX", "README.?XT", "MISSING.TXT"}) {
        Fcb fcb = fcbFor(name);
        EXPECT_FALSE(bdos.streamFacts(fcb.data())) << name;
        EXPECT_FALSE(bdos.openStream(fcb.data())) << name;
        EXPECT_FALSE(bdos.openForResume(fcb.data())) << name;
    }
}

TEST_F(BdosStreams, ANewFileGetsTheUpperCaseNameInTheCurrentUserArea) {
    // The user number is state of the Bdos that later calls go by: files of user 3 lie in the
    // subdirectory 3 of the drive, so the same name can be absent for user 0.
    bdos.getSetUser(3);
    receive("new.txt", "in user 3");
    EXPECT_EQ(readHostFile(drive / "3/NEW.TXT"), "in user 3");
    EXPECT_TRUE(bdos.streamFacts(fcbFor("NEW.TXT").data()));
    bdos.getSetUser(0);
    EXPECT_FALSE(bdos.streamFacts(fcbFor("NEW.TXT").data()));
    EXPECT_FALSE(bdos.openForResume(fcbFor("NEW.TXT").data()));
    EXPECT_FALSE(fs::exists(drive / "NEW.TXT"));
}

TEST_F(BdosStreams, AReadOnlyFileIsReadButNeverResumedNorReplaced) {
    writeHostFile(drive / "RO.TXT", "keep");
    fs::permissions(drive / "RO.TXT", fs::perms::owner_read);
    Fcb fcb = fcbFor("RO.TXT");
    ASSERT_TRUE(bdos.openStream(fcb.data()));
    EXPECT_EQ(readAll(fcb, 64), "keep");
    // An open for reading gives no right to write: the block has a stream, yet the write finds no
    // file it may go to.
    EXPECT_EQ(bdos.writeStreamBytes(fcb.data(), bytesOf("more"), 4), Bdos::noFile);
    EXPECT_FALSE(bdos.openForResume(fcb.data()));
    // Refused before a byte is received, as the file could not be replaced at the end anyway.
    EXPECT_EQ(bdos.makePendingFile(fcb.data()), 0xFF);

    // One that appears while a file of its name is received.
    Fcb incoming = fcbFor("LATE.TXT");
    ASSERT_EQ(bdos.makePendingFile(incoming.data()), 0);
    ASSERT_EQ(bdos.writeStreamBytes(incoming.data(), bytesOf("ours"), 4), Bdos::ok);
    // The make succeeded while the name was free, so only a second check at the close or the keep
    // can notice this file.
    writeHostFile(drive / "LATE.TXT", "theirs");
    fs::permissions(drive / "LATE.TXT", fs::perms::owner_read);
    EXPECT_EQ(bdos.closeStream(incoming.data(), kSenderTime), Bdos::failed);
    EXPECT_EQ(bdos.keepPartial(incoming.data()), Bdos::failed);
    EXPECT_EQ(readHostFile(drive / "LATE.TXT"), "theirs");
    EXPECT_EQ(readHostFile(drive / "RO.TXT"), "keep");
    // True shows that the pending file outlived both failed calls; it stays until it is given up
    // explicitly.
    EXPECT_TRUE(bdos.abandonPendingFile(incoming.data()));
    EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
}

// A resume appends to the file of the name itself: nothing that leads elsewhere.
TEST_F(BdosStreams, AResumeAppendsOnlyToARegularFileOfTheDriveWithNoOtherName) {
    TempDir outside;
    writeHostFile(outside / "victim.txt", "outside");
    fs::create_symlink(outside / "victim.txt", drive / "SYM.TXT");
    // A hard link is a regular file, so only its link count tells it apart. Appending through it
    // would change the file outside the drive.
    fs::create_hard_link(outside / "victim.txt", drive / "HARD.TXT");
    // Here the user area itself is the link: area 4 would lead to the outside directory, where
    // victim.txt matches the name asked for below.
    fs::create_directory_symlink(outside.path(), drive / "4");
    for (const char* name : {"SYM.TXT", "HARD.TXT"}) {
        Fcb fcb = fcbFor(name);
        EXPECT_FALSE(bdos.openForResume(fcb.data())) << name;
        // A refused resume leaves no stream behind, so a write that ignores the refusal still goes
        // nowhere.
        EXPECT_EQ(bdos.writeStreamBytes(fcb.data(), bytesOf("x"), 1), Bdos::noFile) << name;
    }
    bdos.getSetUser(4);
    EXPECT_FALSE(bdos.openForResume(fcbFor("VICTIM.TXT").data()));
    EXPECT_EQ(readHostFile(outside / "victim.txt"), "outside");
}

TEST_F(BdosStreams, APartialFileKeptIsResumedToTheWholeFile) {
    const std::string whole = patterned(10000);
    {
        // A Bdos of its own, destroyed at the end of the block: the part must be on the disk and
        // need nothing from the instance that received it.
        Bdos interrupted;
        interrupted.mapDrive(0, drive.path());
        Fcb fcb = fcbFor("PART.DAT");
        ASSERT_EQ(interrupted.makePendingFile(fcb.data()), 0);
        ASSERT_EQ(interrupted.writeStreamBytes(fcb.data(), bytesOf(whole), 4100), Bdos::ok);
        ASSERT_EQ(interrupted.keepPartial(fcb.data()), Bdos::ok);
        // After the keep nothing is pending, so there is nothing to abandon and the kept part
        // cannot be removed this way.
        EXPECT_FALSE(interrupted.abandonPendingFile(fcb.data()));
    }
    EXPECT_EQ(readHostFile(drive / "PART.DAT"), whole.substr(0, 4100));
    EXPECT_TRUE(pendingFilesIn(drive.path()).empty());

    Fcb fcb = fcbFor("part.dat");
    // The size returned is the offset from which the sender has to go on. The remaining 5900 bytes
    // then arrive as seven pieces of 777 and one of 461.
    EXPECT_EQ(bdos.openForResume(fcb.data()), 4100u);
    writeInPieces(fcb, whole.substr(4100), 777);
    // Interrupted once more: what has come stays.
    ASSERT_EQ(bdos.keepPartial(fcb.data()), Bdos::ok);
    EXPECT_EQ(readHostFile(drive / "PART.DAT"), whole.substr(0, 10000));

    // A resume with nothing left to send is valid: the close after it only gives the file its
    // time.
    ASSERT_EQ(bdos.openForResume(fcb.data()), 10000u);
    ASSERT_EQ(bdos.closeStream(fcb.data(), kSenderTime), Bdos::ok);
    EXPECT_EQ(readHostFile(drive / "PART.DAT"), whole);
    EXPECT_EQ(modifiedOf(drive / "PART.DAT"), kSenderTime);
}

// A partial file never takes the place of a file: the name must be free.
TEST_F(BdosStreams, APartialFileIsKeptOnlyUnderAFreeName) {
    // Lower case is another host name but the same name on the drive, so it counts as taken too.
    for (const char* other : {"TAKEN.TXT", "taken.txt"}) {
        SCOPED_TRACE(other);
        Fcb fcb = fcbFor("TAKEN.TXT");
        ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
        ASSERT_EQ(bdos.writeStreamBytes(fcb.data(), bytesOf("part"), 4), Bdos::ok);
        writeHostFile(drive / other, "whole");
        EXPECT_EQ(bdos.keepPartial(fcb.data()), Bdos::failed);
        EXPECT_EQ(readHostFile(drive / other), "whole");
        EXPECT_TRUE(bdos.abandonPendingFile(fcb.data()));
        fs::remove(drive / other);
    }
    fs::create_symlink("/etc/passwd", drive / "LINK.TXT");
    Fcb link = fcbFor("LINK.TXT");
    // The link stops the receive at its start, so the keep that follows has no pending file to
    // work on.
    EXPECT_EQ(bdos.makePendingFile(link.data()), 0xFF);
    EXPECT_EQ(bdos.keepPartial(link.data()), Bdos::failed);
    EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
}

// Whatever the disk does, the name shows the whole file or the part kept, never a
// file with bytes of a failed write.
TEST_F(BdosStreams, ADiskThatFillsUpMidStreamLeavesNoFileUnderTheName) {
    const std::string data = patterned(3000);
    FailingDisk disk;
    // The third write and every later one fail, as on a disk that stays full. Other calls still
    // work, which the abandon below needs to remove the pending file.
    disk.failAt(DiskCall::write, 3, ENOSPC);
    Fcb fcb = fcbFor("FULL.DAT");
    ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
    ASSERT_EQ(bdos.writeStreamBytes(fcb.data(), bytesOf(data), 1000), Bdos::ok);
    ASSERT_EQ(bdos.writeStreamBytes(fcb.data(), bytesOf(data) + 1000, 1000), Bdos::ok);
    EXPECT_EQ(bdos.writeStreamBytes(fcb.data(), bytesOf(data) + 2000, 1000), Bdos::diskFull);
    EXPECT_FALSE(fs::exists(drive / "FULL.DAT"));
    // A program's directory search must not see the pending file either, though it still lies in
    // the same host directory.
    EXPECT_TRUE(search("????????.???").empty());
    EXPECT_TRUE(bdos.abandonPendingFile(fcb.data()));
    EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
}

TEST_F(BdosStreams, AWriteThatGoesInOnlyInPartLeavesTheFileAsBeforeIt) {
    const std::string data = patterned(3000);
    FailingDisk disk;
    // The second write puts 300 of its 1000 bytes and the retry for the rest fails. Those 300 must
    // be taken back, so the part kept below is 1000 bytes long and not 1300.
    disk.shortWriteAt(2, 300);
    Fcb fcb = fcbFor("SHORT.DAT");
    ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
    ASSERT_EQ(bdos.writeStreamBytes(fcb.data(), bytesOf(data), 1000), Bdos::ok);
    EXPECT_EQ(bdos.writeStreamBytes(fcb.data(), bytesOf(data) + 1000, 1000), Bdos::diskFull);
    ASSERT_EQ(bdos.keepPartial(fcb.data()), Bdos::ok);
    EXPECT_EQ(readHostFile(drive / "SHORT.DAT"), data.substr(0, 1000));
}

TEST_F(BdosStreams, ACloseOrKeepTheDiskFailsLeavesTheFilePendingOrUnderItsName) {
    struct Case {
        DiskCall call;
        bool keep;    // keepPartial, else closeStream
        bool landed;  // under its name despite the failure
    };
    // The file's sync and the rename come before the name changes hands, so a failure there leaves
    // the file pending. The directory's sync comes after the rename: the call still reports
    // failure, but the file is already under its name.
    const Case cases[] = {
        {DiskCall::syncFile, false, false}, {DiskCall::rename, false, false}, {DiskCall::syncDirectory, false, true},
        {DiskCall::syncFile, true, false},  {DiskCall::rename, true, false},  {DiskCall::syncDirectory, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.call) << (c.keep ? " keep" : " close"));
        // A round that landed leaves its file, which would spoil the check for existence and block
        // a keep. Removing a file that is not there is no error.
        fs::remove(drive / "FOO.DAT");
        Fcb fcb = fcbFor("FOO.DAT");
        ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
        ASSERT_EQ(bdos.writeStreamBytes(fcb.data(), bytesOf("received"), 8), Bdos::ok);
        {
            // The faults last only as long as this object, so the retry below meets a working
            // disk.
            FailingDisk disk;
            disk.failAt(c.call, 1, EIO);
            EXPECT_EQ(c.keep ? bdos.keepPartial(fcb.data()) : bdos.closeStream(fcb.data(), kSenderTime), Bdos::failed);
        }
        EXPECT_EQ(fs::exists(drive / "FOO.DAT"), c.landed);
        if (!c.landed) {
            // Still pending: once the disk is well again the close puts it whole.
            ASSERT_EQ(bdos.closeStream(fcb.data(), kSenderTime), Bdos::ok);
        }
        EXPECT_EQ(readHostFile(drive / "FOO.DAT"), "received");
        if (!c.keep) {
            // In the round where the close landed there is no second close, so the failed one must
            // already have set the time.
            EXPECT_EQ(modifiedOf(drive / "FOO.DAT"), kSenderTime);
        }
        EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
    }
}

// Removed or replaced behind our back, a received file takes no more bytes: they
// must not go into whatever the name holds now.
TEST_F(BdosStreams, AReceivedFileGoneBehindOurBackTakesNoBytes) {
    writeHostFile(drive / "FOO.TXT", "old");
    Fcb fcb = fcbFor("FOO.TXT");
    ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
    const auto pending = pendingFilesIn(drive.path());
    // Exactly one, or the index in the next line would be wrong.
    ASSERT_EQ(pending.size(), 1u);
    fs::remove(drive / pending[0]);
    EXPECT_EQ(bdos.writeStreamBytes(fcb.data(), bytesOf("new"), 3), Bdos::noFile);
    // The old file stays as it was: with the pending file gone there is nothing to put in its
    // place.
    EXPECT_EQ(bdos.closeStream(fcb.data(), kSenderTime), Bdos::failed);
    EXPECT_EQ(readHostFile(drive / "FOO.TXT"), "old");

    writeHostFile(drive / "RES.TXT", "part");
    Fcb resumed = fcbFor("RES.TXT");
    ASSERT_EQ(bdos.openForResume(resumed.data()), 4u);
    fs::remove(drive / "RES.TXT");
    // The name exists again, but it is not the file that was resumed, so neither the bytes nor the
    // sender's time may go to it.
    writeHostFile(drive / "RES.TXT", "another");
    EXPECT_EQ(bdos.writeStreamBytes(resumed.data(), bytesOf("more"), 4), Bdos::noFile);
    EXPECT_EQ(bdos.closeStream(resumed.data(), kSenderTime), Bdos::failed);
    EXPECT_EQ(readHostFile(drive / "RES.TXT"), "another");
}

TEST_F(BdosStreams, AResetOrAnotherReceiveLetsGoOfAPendingStreamButNeverOfAResumedFile) {
    writeHostFile(drive / "RES.TXT", "part");
    Fcb resumed = fcbFor("RES.TXT");
    ASSERT_EQ(bdos.openForResume(resumed.data()), 4u);
    ASSERT_EQ(bdos.writeStreamBytes(resumed.data(), bytesOf(" more"), 5), Bdos::ok);
    // The resumed file was there before this stream, so giving the stream up must not delete it.
    EXPECT_FALSE(bdos.abandonPendingFile(resumed.data()));
    Fcb fcb = fcbFor("NEW.TXT");
    ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
    ASSERT_EQ(bdos.writeStreamBytes(fcb.data(), bytesOf("new"), 3), Bdos::ok);
    // The reset removes the pending NEW.TXT with its 3 bytes, while RES.TXT keeps what was
    // appended to it.
    bdos.resetDiskSystem();
    EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
    EXPECT_EQ(readHostFile(drive / "RES.TXT"), "part more");
    EXPECT_FALSE(fs::exists(drive / "NEW.TXT"));

    // A resume is a receive too: a pending file made before it, and a dead run's
    // leftover, go.
    writeHostFile(drive / ".vandro-999999999-OLD.TXT", "leftover");
    ASSERT_EQ(bdos.makePendingFile(fcb.data()), 0);
    // Nine is the first 4 bytes and the 5 appended before the reset.
    ASSERT_EQ(bdos.openForResume(resumed.data()), 9u);
    EXPECT_TRUE(pendingFilesIn(drive.path()).empty());
    // The resume removed this block's pending file, so its close has nothing to put under the
    // name.
    EXPECT_EQ(bdos.closeStream(fcb.data(), kSenderTime), Bdos::failed);
    EXPECT_FALSE(fs::exists(drive / "NEW.TXT"));
}

}  // namespace
}  // namespace vandro::bdos_test
