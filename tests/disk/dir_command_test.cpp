// DIR: argument forms, columns, the free-space line and the drive put back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "disk/disk_commands.h"
#include "sim/prompt_text.h"
#include "sim/sim_world.h"

namespace vandro::sim {
namespace {

const std::string kFreeText = "k bytes free on drive ";

// Where the free kilobytes in front of the text at `end` begin.
size_t figureStart(const std::string& s, size_t end) {
    // Walks back over the digits in front of `end` and returns `end` itself when there are none.
    // The cast is needed because isdigit is undefined for negative char values.
    size_t start = end;
    while (start > 0 && isdigit(static_cast<unsigned char>(s[start - 1]))) --start;
    return start;
}

// What follows the first prompt, with the free kilobytes (which belong to the host)
// replaced by '#'.
std::string listing(const World& w, const std::string& prompt = "A>>COMMAND: ") {
    const std::string s = w.screen();
    const size_t at = s.find(prompt);
    if (at == std::string::npos) return {};
    std::string out = s.substr(at + prompt.size());
    for (size_t end = out.find(kFreeText); end != std::string::npos; end = out.find(kFreeText, end)) {
        const size_t start = figureStart(out, end);
        out.replace(start, end - start, "#");
        // Carries on behind the "#" and the text just handled, whose position has shifted with the
        // replacement, so that the same line is not found twice.
        end = start + 1 + kFreeText.size();
    }
    return out;
}

// The free kilobytes shown for a drive.
std::optional<uint64_t> shownFreeKilobytes(const std::string& s, char drive) {
    // Drive letter and line end are part of the search, so the figure of another drive's listing
    // is not picked up.
    const size_t end = s.find(kFreeText + drive + ":\r\n");
    if (end == std::string::npos) return std::nullopt;
    const size_t start = figureStart(s, end);
    // Without this check stoull would throw on an empty string.
    if (start == end) return std::nullopt;
    return std::stoull(s.substr(start, end - start));
}

// Builds the screen for one DIR as listing() returns it, from the echoed command to the next
// prompt, with "#" for the free space. promptDrive is the current drive, which can differ from the
// one listed. Results can be joined to match several commands in a row.
std::string dirShows(const std::string& typed, char drive, const std::string& names, char promptDrive = 'A') {
    return typed + "\r\n\r\nDrive " + drive + ":\r\n" + names + "\r\n\r\n#k bytes free on drive " + drive +
           ":\r\n\r\n" + promptDrive + ">>COMMAND: ";
}

TEST(Dir, ListsEveryFileInColumnsOfDirColumns) {
    World w;
    // Written out of order: the listing is sorted by name. Names take 12 characters, padded to
    // eight, a dot and three, and the shipped image puts five on a line.
    for (const char* name : {"G.BAS", "B.TXT", "C", "DDDDDDDD.XYZ", "E.Z", "F.DOC", "A.COM"})
        w.writeFile('A', name, "x");
    w.keys("DIR\r");
    w.run();
    EXPECT_EQ(listing(w), dirShows("DIR", 'A',
                                   "A       .COM : B       .TXT : C       .    : DDDDDDDD.XYZ : E       .Z  \r\n"
                                   "F       .DOC : G       .BAS"));
}

TEST(Dir, OtherColumnCounts) {
    World one;
    for (const char* name : {"X1", "X2", "X3"}) one.writeFile('A', name, "");
    one.config().set_dirColumns(1);
    one.keys("DIR\r");
    one.run();
    EXPECT_EQ(listing(one), dirShows("DIR", 'A', "X1      .   \r\nX2      .   \r\nX3      .   "));

    // The counter is a byte: 0 wraps, and 256 names share the first line.
    World zero;
    // Starting at 1000 gives all the names the same length, so they sort in the order of their
    // numbers, F1000 to F1256.
    for (int i = 0; i < 257; ++i) zero.writeFile('A', "F" + std::to_string(1000 + i), "");
    zero.config().set_dirColumns(0);
    zero.keys("DIR\r");
    zero.run();
    const std::string s = listing(zero);
    // 10 is the length of "Drive A:\r\n".
    const size_t start = s.find("Drive A:\r\n") + 10;
    const std::string firstLine = s.substr(start, s.find("\r\n", start) - start);
    // 256 names of 12 characters and the 255 separators " : " between them make 3837; the 257th
    // name goes on the next line.
    EXPECT_EQ(firstLine.size(), 256 * 12 + 255 * 3);
    EXPECT_TRUE(firstLine.starts_with("F1000   .    : F1001   .   "));
    EXPECT_TRUE(firstLine.ends_with("F1255   .   "));
    EXPECT_NE(s.find("F1255   .   \r\nF1256   .   \r\n\r\n#k"), std::string::npos);
}

TEST(Dir, PatternsAndDrives) {
    struct Case {
        const char* typed;
        char drive;
        const char* names;
    } cases[] = {
        {"DIR *.COM", 'A', "CC      .COM : ZAP     .COM"},
        {"DIR Z*.*", 'A', "ZAP     .COM : ZIP     .TXT"},
        {"DIR ?I?", 'A', "MIX     .   "},
        // No wildcard and no type: only the name with a blank type.
        {"DIR ZAP", 'A', "++ FILE NOT FOUND ++"},
        {"DIR MIX", 'A', "MIX     .   "},
        // A type without a name lists everything.
        {"DIR .TXT", 'A', "CC      .COM : MIX     .    : ZAP     .COM : ZIP     .TXT"},
        {"DIR B:", 'B', "BB      .TXT : ON-B    .COM"},
        {"DIR B:*.COM", 'B', "ON-B    .COM"},
        {"dir b:on-b.com", 'B', "ON-B    .COM"},
        {"DIRX", 'A', "CC      .COM : MIX     .    : ZAP     .COM : ZIP     .TXT"},
        {"DIR *.BAK", 'A', "++ FILE NOT FOUND ++"},
        {"DIR C:", 'C', "++ FILE NOT FOUND ++"},  // not mapped: an empty drive
    };
    for (const Case& c : cases) {
        World w;
        for (const char* name : {"ZAP.COM", "ZIP.TXT", "CC.COM", "MIX"}) w.writeFile('A', name, "");
        for (const char* name : {"ON-B.COM", "BB.TXT"}) w.writeFile('B', name, "");
        w.keys(std::string(c.typed) + "\r");
        w.run();
        std::string typed = c.typed;
        // The line editor echoes in upper case, so the expected echo is raised as well.
        for (char& ch : typed) ch = static_cast<char>(toupper(ch));
        EXPECT_EQ(listing(w), dirShows(typed, c.drive, c.names)) << c.typed;
    }
}

TEST(Dir, AnUnmappedDriveHasNoFreeSpace) {
    World w;
    w.keys("DIR C:\r");
    w.run();
    EXPECT_NE(w.screen().find("\r\n\r\n0k bytes free on drive C:\r\n"), std::string::npos);
    EXPECT_EQ(shownFreeKilobytes(w.screen(), 'C'), 0u);
}

TEST(Dir, PutsTheCurrentDriveBack) {
    World w;
    w.writeFile('A', "ON-A.TXT", "");
    w.writeFile('B', "ON-B.TXT", "");
    // The first command makes B the current drive. The plain DIR at the end then has to list B
    // again although A was listed in between.
    w.keys("B:\rDIR A:\rDIR\r");
    w.run();
    const std::string s = listing(w, "B>>COMMAND: ");
    EXPECT_EQ(s, dirShows("DIR A:", 'A', "ON-A    .TXT", 'B') + dirShows("DIR", 'B', "ON-B    .TXT", 'B'));
    // Disks are numbered from 0, so 1 is B.
    EXPECT_EQ(w.program().bdos.currentDisk(), 1);
}

TEST(Dir, ADriveBeyondPIsRefused) {
    // Q is the first letter after P, and "1" is no letter at all. Both bring an error and the
    // prompt, with no listing.
    for (const char* typed : {"DIR Q:", "DIR 1:*.*"}) {
        World w;
        w.keys(std::string(typed) + "\r");
        w.run();
        EXPECT_EQ(listing(w), std::string(typed) + "\r\n\r\n" + kInvalid + "\r\nA>>COMMAND: ") << typed;
    }
}

TEST(Dir, HostFilesThatAreNoCpmNamesAreLeftOut) {
    World w;
    const std::string a = w.drivePath('A');
    // Two names qualify, ok.txt and GOOD. The others break the 8.3 form by length, dots or blanks,
    // or hold wildcards, a separator or bytes outside ASCII.
    for (const char* name :
         {"a very long name.txt", "with space", "toolongname.txt", "short.text", ".hidden", "..dots", "trailing.",
          "two.dots.txt", "star*.txt", "q?.txt", "semi;colon", "caf\xc3\xa9.txt", "ok.txt", "GOOD"})
        w.writeFile('A', name, "data");
    mkdir((a + "/SUBDIR").c_str(), 0755);
    mkdir((a + "/7").c_str(), 0755);
    // This name would fit 8.3, as would LINK.TXT below, so they are left out for being a directory
    // and a link, not for their spelling.
    mkdir((a + "/DIRLIKE.TXT").c_str(), 0755);
    ASSERT_EQ(symlink("/etc/passwd", (a + "/LINK.TXT").c_str()), 0);
    ASSERT_EQ(mkfifo((a + "/FIFO").c_str(), 0600), 0);
    w.keys("DIR\rDIR *.TXT\r");
    w.run();
    EXPECT_EQ(listing(w),
              dirShows("DIR", 'A', "GOOD    .    : OK      .TXT") + dirShows("DIR *.TXT", 'A', "OK      .TXT"));
}

TEST(Dir, AttributeBitsDoNotReachTheScreen) {
    World w;
    w.writeFile('A', "LOCKED.TXT", "");
    // CP/M keeps these attributes in the high bits of the type's letters; passed on unmasked, they
    // would garble "TXT". The file is listed in spite of its system attribute.
    chmod((w.drivePath('A') + "/LOCKED.TXT").c_str(), 0544);  // read-only and system
    w.keys("DIR\r");
    w.run();
    EXPECT_EQ(listing(w), dirShows("DIR", 'A', "LOCKED  .TXT"));
}

TEST(Dir, TheFreeSpaceIsTheHostsFreeSpace) {
    World w;
    w.keys("DIR\r");
    w.run();
    const auto shown = shownFreeKilobytes(w.screen(), 'A');
    ASSERT_TRUE(shown.has_value());
    struct statvfs fs;
    ASSERT_EQ(statvfs(w.drivePath('A').c_str(), &fs), 0);
    // f_bavail counts blocks of f_frsize bytes. The product is taken in floating point, so it
    // cannot wrap.
    const double expected = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize) / 1024;
    // Other processes may write meanwhile; a wrong unit would be off by a factor.
    EXPECT_NEAR(static_cast<double>(*shown), expected, expected * 0.05 + 1024);
}

TEST(FreeKilobytes, WholeKilobytesWithoutOverflow) {
    // Cluster size, free clusters and sector size multiply to bytes: 4 * 3 * 128 = 1536, shown as
    // 1. In the last case a cluster holds 64 * 512 bytes, which is 32 kilobytes.
    struct Case {
        Bdos::FreeSpace space;
        uint64_t kilobytes;
    } cases[] = {
        {{8, 1, 128}, 1},  // 1024 bytes
        {{4, 3, 128}, 1},  // 1536 bytes: the remainder is dropped
        {{8, 0, 128}, 0},
        {{8, 16384, 128}, 16384},                // 16 MB
        {{8, 0xFFFFFFFFu, 128}, 0xFFFFFFFFull},  // 4 TiB: the product needs more than 32 bits
        {{64, 0xFFFFFFFFu, 512}, 0xFFFFFFFFull * 32},
    };
    for (const Case& c : cases) EXPECT_EQ(freeKilobytes(c.space), c.kilobytes) << c.space.freeClusters;
}

}  // namespace
}  // namespace vandro::sim
