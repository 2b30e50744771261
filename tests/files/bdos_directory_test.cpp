/*
 * Checks how Bdos presents a host directory through FCB calls: searching, deleting, renaming,
 * attributes, user areas, drive selection and free space. Most tests fill an FCB, call Bdos, and
 * then check both the returned code and the host files behind it. Searches leave their entry in
 * the DTA, and searchNext continues from the state the latest searchFirst left. Host permission
 * bits stand in for the read-only and system attributes.
 */
#include <sys/statvfs.h>

#include "bdos_fixture.h"

namespace vandro::bdos_test {
namespace {

using Names = std::vector<std::string>;

class BdosDirectory : public BdosTest {
protected:
    void SetUp() override {
        BdosTest::SetUp();
        // Each file holds its own name in the host's spelling, so after a rename the content still
        // tells which file it was. The mixed case shows that searches report upper case and sort
        // by it: beta comes between ALPHA.TXT and Gamma.c.
        for (const char* name : {"zeta.txt", "ALPHA.TXT", "beta", "ALPHA.BAS", "Gamma.c"})
            writeHostFile(drive / name, name);
    }
};

TEST_F(BdosDirectory, SearchListsMatchesSortedByName) {
    struct Case {
        const char* pattern;
        Names found;
    };
    const Case cases[] = {
        {"????????.???", {"ALPHA.BAS", "ALPHA.TXT", "BETA", "GAMMA.C", "ZETA.TXT"}},
        {"ALPHA.???", {"ALPHA.BAS", "ALPHA.TXT"}},
        {"????????.TXT", {"ALPHA.TXT", "ZETA.TXT"}},
        {"BETA", {"BETA"}},
        {"beta", {"BETA"}},
        {"BET", {}},
        {"????.???", {"BETA", "ZETA.TXT"}},  // '?' matches a blank too
        {"?????", {"BETA"}},
        {"???", {}},
        {"G????.C??", {"GAMMA.C"}},
        {"NOTHING.???", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(search(c.pattern), c.found) << c.pattern;
}

TEST_F(BdosDirectory, EntryIsWrittenAtDtaCodeZeroOnly) {
    bdos.getSetUser(0);
    // The filler shows how far the search writes: 32 bytes of entry, with the rest of the record
    // left at 0xEE.
    dta.fill(0xEE);
    Fcb fcb = fcbFor("ZETA.TXT");
    ASSERT_EQ(bdos.searchFirst(fcb.data()), 0);
    EXPECT_EQ(dta[0], 0);
    EXPECT_EQ(std::string(dta.begin() + 1, dta.begin() + 12), "ZETA    TXT");
    for (int i = 12; i < 32; ++i) EXPECT_EQ(dta[i], 0) << i;
    for (int i = 32; i < kRecord; ++i) EXPECT_EQ(dta[i], 0xEE) << i;
    EXPECT_EQ(bdos.searchNext(), 0xFF);
    // An exhausted search stays exhausted when asked again.
    EXPECT_EQ(bdos.searchNext(), 0xFF);
}

// The batch sender's walk: search first for the name found last, put the pattern
// back into the same FCB, search next; other file work happens in between.
TEST_F(BdosDirectory, SearchNextContinuesAfterASearchForTheLastName) {
    Fcb fcb = fcbFor("????????.???");
    // Kept because the walk overwrites the name in fcb, and the wildcards have to be put back
    // before each searchNext.
    const Fcb pattern = fcb;
    Names walked;
    ASSERT_EQ(bdos.searchFirst(fcb.data()), 0);
    for (;;) {
        walked.push_back(entryName());
        // The found name is saved before the read below, since a sequential read delivers its
        // record to the same DTA.
        std::copy(dta.begin() + 1, dta.begin() + 12, fcb.begin() + 1);
        Fcb other = fcbFor("BETA");
        ASSERT_EQ(bdos.openFile(other.data()), 0);
        ASSERT_EQ(bdos.readSequential(other.data()), 0);
        ASSERT_EQ(bdos.searchFirst(fcb.data()), 0);
        // Restores the drive byte and the 11 name bytes. searchNext takes no argument, so it has
        // to look at this FCB again: the position comes from the exact name, the pattern from the
        // restored bytes. After ALPHA.TXT, for example, the walk goes on to BETA.
        std::copy(pattern.begin(), pattern.begin() + 12, fcb.begin());
        if (bdos.searchNext() == 0xFF) break;
    }
    EXPECT_EQ(walked, (Names{"ALPHA.BAS", "ALPHA.TXT", "BETA", "GAMMA.C", "ZETA.TXT"}));
}

TEST_F(BdosDirectory, DeleteRemovesEveryMatchButSparesReadOnlyFiles) {
    for (const char* name : {"A.BAK", "b.bak", "R.BAK"}) writeHostFile(drive / name, "x");
    fs::permissions(drive / "R.BAK", fs::perms::owner_read);
    Fcb fcb = fcbFor("????????.BAK");
    // Only the pattern delete takes a '?'; the one-file delete refuses it untouched.
    for (const char* pattern : {"????????.BAK", "A.BA?", "????????.???"}) {
        Fcb refused = fcbFor(pattern);
        EXPECT_EQ(bdos.deleteFile(refused.data()), 0xFF) << pattern;
    }
    EXPECT_EQ(search("????????.BAK").size(), 3u);
    // A failure code doesn't mean that nothing happened: A.BAK and b.bak are gone, and only the
    // read-only file remains.
    EXPECT_EQ(bdos.deleteMatching(fcb.data()), 0xFF);  // R.BAK was refused
    EXPECT_EQ(search("????????.BAK"), (Names{"R.BAK"}));
    // The five files from SetUp and R.BAK.
    EXPECT_EQ(search("????????.???").size(), 6u);

    Fcb one = fcbFor("ZETA.TXT");
    EXPECT_EQ(bdos.deleteFile(one.data()), 0);
    EXPECT_FALSE(fs::exists(drive / "zeta.txt"));
    EXPECT_EQ(bdos.deleteFile(one.data()), 0xFF);
}

TEST_F(BdosDirectory, RenameTakesTheNewNameAtOffset16) {
    Fcb fcb = renameFcb("ZETA.TXT", "ZETA.BAK");
    ASSERT_EQ(bdos.renameFile(fcb.data()), 0);
    EXPECT_EQ(readHostFile(drive / "ZETA.BAK"), "zeta.txt");
    EXPECT_FALSE(fs::exists(drive / "zeta.txt"));

    // A rename onto an existing name is refused, and both files keep their content.
    Fcb taken = renameFcb("ALPHA.TXT", "ALPHA.BAS");
    EXPECT_EQ(bdos.renameFile(taken.data()), 0xFF);
    EXPECT_EQ(readHostFile(drive / "ALPHA.TXT"), "ALPHA.TXT");
    EXPECT_EQ(readHostFile(drive / "ALPHA.BAS"), "ALPHA.BAS");

    Fcb missing = renameFcb("NONE.TXT", "NONE.BAK");
    EXPECT_EQ(bdos.renameFile(missing.data()), 0xFF);

    // The host itself would allow this rename, since it asks for write permission on the directory
    // and not on the file; the refusal has to come from Bdos.
    fs::permissions(drive / "beta", fs::perms::owner_read);
    Fcb readOnly = renameFcb("BETA", "BETA.BAK");
    EXPECT_EQ(bdos.renameFile(readOnly.data()), 0xFF);
    EXPECT_TRUE(fs::exists(drive / "beta"));
}

TEST_F(BdosDirectory, AttributesComeFromTheHostMode) {
    fs::permissions(drive / "ALPHA.TXT", fs::perms::owner_read);
    fs::permissions(drive / "beta", fs::perms::owner_all);
    Fcb fcb = fcbFor("????????.???");
    std::vector<std::pair<bool, bool>> attributes;
    // The attributes are the high bits of the first two extension characters, at offsets 9 and 10
    // of the entry: read-only, then system.
    for (uint8_t r = bdos.searchFirst(fcb.data()); r != 0xFF; r = bdos.searchNext())
        attributes.emplace_back(dta[9] & 0x80, dta[10] & 0x80);
    // In search order: ALPHA.BAS, ALPHA.TXT (read-only), BETA (system, from its execute bit),
    // GAMMA.C, ZETA.TXT.
    const std::vector<std::pair<bool, bool>> expected{
        {false, false}, {true, false}, {false, true}, {false, false}, {false, false}};
    EXPECT_EQ(attributes, expected);
}

TEST_F(BdosDirectory, SetAttributesChangesReadOnlyAndSystem) {
    const fs::path path = drive / "Gamma.c";
    Fcb fcb = fcbFor("GAMMA.C");
    fcb[9] |= 0x80;
    fcb[10] |= 0x80;
    ASSERT_EQ(bdos.setAttributes(fcb.data()), 0);
    // Read-only takes the write bit from owner, group and others alike.
    EXPECT_EQ(modeOf(path) & 0222, 0u);
    EXPECT_NE(modeOf(path) & S_IXUSR, 0u);
    Fcb write = fcbFor("GAMMA.C");
    EXPECT_NE(bdos.writeSequential(write.data()), 0);
    EXPECT_EQ(bdos.deleteFile(write.data()), 0xFF);

    // The batch receiver's release: clear both bits of the found entry, then rename.
    Fcb found = fcbFor("GAMMA.C");
    ASSERT_EQ(bdos.searchFirst(found.data()), 0);
    ASSERT_TRUE(dta[9] & 0x80);
    ASSERT_TRUE(dta[10] & 0x80);
    // Zeroed, so the drive byte means the current drive. The name is copied with its attribute
    // bits still set, and these are cleared next.
    Fcb release{};
    std::copy(dta.begin() + 1, dta.begin() + 12, release.begin() + 1);
    release[9] &= 0x7F;
    release[10] &= 0x7F;
    ASSERT_EQ(bdos.setAttributes(release.data()), 0);
    EXPECT_NE(modeOf(path) & S_IWUSR, 0u);
    EXPECT_EQ(modeOf(path) & S_IXUSR, 0u);
    const Fcb bak = fcbFor("GAMMA.BAK");
    // The first 16 bytes of the second FCB become the upper half, which puts the new name where
    // renameFile looks for it. The rename succeeds only because the read-only bit was cleared
    // first.
    std::copy(bak.begin(), bak.begin() + 16, release.begin() + 16);
    ASSERT_EQ(bdos.renameFile(release.data()), 0);
    EXPECT_EQ(readHostFile(drive / "GAMMA.BAK"), "Gamma.c");

    Fcb none = fcbFor("NONE.TXT");
    EXPECT_EQ(bdos.setAttributes(none.data()), 0xFF);
}

TEST_F(BdosDirectory, UserAreasAreNumberedSubdirectoriesMadeOnFirstWrite) {
    EXPECT_EQ(bdos.getSetUser(0xFF), 0);
    EXPECT_EQ(bdos.getSetUser(5), 5);
    EXPECT_EQ(bdos.getSetUser(0xFF), 5);
    EXPECT_TRUE(search("????????.???").empty());
    Fcb open = fcbFor("ZETA.TXT");
    EXPECT_EQ(bdos.openFile(open.data()), 0xFF);
    // Neither searching nor a failed open creates the directory.
    EXPECT_FALSE(fs::exists(drive / "5"));

    Fcb made = fcbFor("U5.TXT");
    ASSERT_EQ(bdos.makeFile(made.data()), 0);
    ASSERT_EQ(bdos.writeSequential(made.data()), 0);
    ASSERT_EQ(bdos.closeFile(made.data()), 0);
    EXPECT_TRUE(fs::is_regular_file(drive / "5/U5.TXT"));
    EXPECT_EQ(search("????????.???"), (Names{"U5.TXT"}));
    dta.fill(0);
    Fcb first = fcbFor("U5.TXT");
    ASSERT_EQ(bdos.searchFirst(first.data()), 0);
    // The first byte of an entry carries the user number.
    EXPECT_EQ(dta[0], 5);

    // 16 is out of range and ignored, so area 5 stays selected; 0xFF asks without changing
    // anything.
    bdos.getSetUser(16);
    EXPECT_EQ(bdos.getSetUser(0xFF), 5);
    bdos.getSetUser(0);
    EXPECT_EQ(search("U5.TXT"), Names{});
    // The subdirectory of area 5 must not show up as a file in area 0.
    EXPECT_EQ(search("5"), Names{});
    EXPECT_EQ(search("????????.???").size(), 5u);
}

TEST_F(BdosDirectory, DriveByteZeroIsTheCurrentDriveAndOneIsA) {
    TempDir b;
    // mapDrive and selectDisk count drives from 0, while an FCB's drive byte counts from 1 and
    // keeps 0 for the current drive. Drive 1 here is therefore drive byte 2 in the searches below.
    bdos.mapDrive(1, b.path());
    writeHostFile(b / "ON_B.TXT", "b");
    EXPECT_EQ(search("????????.???", 2), (Names{"ON_B.TXT"}));
    EXPECT_EQ(search("ON_B.TXT", 1), Names{});
    bdos.selectDisk(1);
    EXPECT_EQ(bdos.currentDisk(), 1);
    EXPECT_EQ(search("????????.???"), (Names{"ON_B.TXT"}));
    EXPECT_EQ(search("ZETA.TXT", 1), (Names{"ZETA.TXT"}));
    bdos.getSetUser(2);
    // A reset goes back to drive A but keeps the user number.
    bdos.resetDiskSystem();
    EXPECT_EQ(bdos.currentDisk(), 0);
    EXPECT_EQ(bdos.getSetUser(0xFF), 2);
}

TEST_F(BdosDirectory, UnmappedDrivesFailEveryFileFunction) {
    bdos.mapDrive(2, "");
    // 3 is the drive unmapped above; 17 and 0xD1 lie beyond the sixteen drives. Cut to four bits,
    // both of these would become 1, drive A, where ZETA.TXT exists, so the calls would wrongly
    // succeed.
    for (uint8_t driveByte : {uint8_t{3}, uint8_t{17}, uint8_t{0xD1}}) {
        SCOPED_TRACE(driveByte);
        Fcb fcb = fcbFor("ZETA.TXT", driveByte);
        EXPECT_EQ(bdos.openFile(fcb.data()), 0xFF);
        EXPECT_EQ(bdos.makeFile(fcb.data()), 0xFF);
        EXPECT_EQ(bdos.closeFile(fcb.data()), 0xFF);
        EXPECT_EQ(bdos.searchFirst(fcb.data()), 0xFF);
        EXPECT_EQ(bdos.searchNext(), 0xFF);
        EXPECT_EQ(bdos.deleteFile(fcb.data()), 0xFF);
        EXPECT_EQ(bdos.deleteMatching(fcb.data()), 0xFF);
        // A sequential read reports failure as 1, not 0xFF.
        EXPECT_EQ(bdos.readSequential(fcb.data()), 1);
        EXPECT_NE(bdos.writeSequential(fcb.data()), 0);
        EXPECT_EQ(bdos.setAttributes(fcb.data()), 0xFF);
        Fcb rename = renameFcb("ZETA.TXT", "ZETA.BAK");
        rename[0] = driveByte;
        EXPECT_EQ(bdos.renameFile(rename.data()), 0xFF);
        // Filled with non-zero bytes, so a record number of 0 shows that computeFileSize wrote the
        // field even though it failed.
        fcb[33] = fcb[34] = fcb[35] = 0xEE;
        bdos.computeFileSize(fcb.data());
        EXPECT_EQ(randomRecord(fcb), 0u);
    }
    EXPECT_EQ(bdos.drivePath(2), "");
    bdos.selectDisk(2);
    EXPECT_EQ(bdos.freeSpace().freeClusters, 0u);
    EXPECT_TRUE(search("????????.???").empty());
    // No delete or rename fell through to the files on drive A.
    EXPECT_TRUE(fs::exists(drive / "zeta.txt"));
    EXPECT_FALSE(fs::exists(drive / "ZETA.BAK"));
}

TEST_F(BdosDirectory, FreeSpaceMultipliesOutToTheHostFigure) {
    struct statvfs host {};
    ASSERT_EQ(statvfs(drive.path().c_str(), &host), 0);
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    const uint64_t hostBytes = uint64_t{host.f_bavail} * host.f_frsize;
    const auto space = bdos.freeSpace();
    const uint64_t cluster = uint64_t{space.sectorsPerCluster} * space.bytesPerSector;
    ASSERT_GT(cluster, 0u);
    const uint64_t bytes = cluster * space.freeClusters;
    // Other processes write and delete meanwhile: the figures agree within that.
    const uint64_t apart = bytes > hostBytes ? bytes - hostBytes : hostBytes - bytes;
    EXPECT_LT(apart, uint64_t{64} * 1024 * 1024);
    EXPECT_EQ(cluster, 1024u);
}

TEST(BdosDefaults, DriveAIsTheWorkingDirectoryAndTheRestIsUnmapped) {
    Bdos bdos;
    EXPECT_EQ(fs::path(bdos.drivePath(0)), fs::current_path());
    for (int d = 1; d < 16; ++d) EXPECT_EQ(bdos.drivePath(d), "") << d;
    // A number past the last drive gives the same empty path as an unmapped one.
    EXPECT_EQ(bdos.drivePath(16), "");
    EXPECT_NE(bdos.version(), 0);
    EXPECT_EQ(bdos.currentDisk(), 0);
    EXPECT_EQ(bdos.getSetUser(0xFF), 0);
    EXPECT_NE(bdos.dta(), nullptr);
}

}  // namespace
}  // namespace vandro::bdos_test
