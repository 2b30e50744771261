/*
 * Checks how file names cross between the host directory and the 11 name and type bytes of an FCB.
 * The first tests feed tables straight to the conversion functions, with no disk involved. The
 * later ones go through a Bdos on a temporary directory, make host files behind its back and then
 * look at both sides: what search, open, make, delete and rename report, and which host files are
 * there afterwards. Several of them put two spellings of one name side by side, so they need a
 * host file system that tells upper from lower case.
 */
#include <unistd.h>

#include <algorithm>

#include "files/bdos_names.h"
#include "bdos_fixture.h"

namespace vandro::bdos_test {
namespace {

using bdos::cpmNameOfHost;
using bdos::nameFromFcb;
using bdos::Wildcards;

// Keeps the padding blanks, so the tables compare all the bytes of a name and not just the visible
// ones.
std::string shown(const bdos::CpmName& name) { return std::string(name.begin(), name.end()); }

TEST(BdosNames, HostNamesThatFit83AreShownUpperCase) {
    struct Case {
        std::string host;
        const char* shown;  // nullptr: invisible
    };
    // A host name shows only if it splits into at most 8 characters and a type of at most 3, so
    // "ABCDEFGHI.TXT" (nine) and "A.TEXT" (four) stay hidden. "FOO." would pad to the same 11
    // bytes as "FOO", and it is hidden too.
    const Case cases[] = {
        {"readme.txt", "README  TXT"},
        {"A", "A          "},
        {"ABCDEFGH.IJK", "ABCDEFGHIJK"},
        {"mIxEd.Bas", "MIXED   BAS"},
        {"FOO-1_2.$$$", "FOO-1_2 $$$"},
        {"~#!'()@.%&+", "~#!'()@ %&+"},
        {"ABCDEFGHI.TXT", nullptr},
        {"A.TEXT", nullptr},
        {".profile", nullptr},
        {"..", nullptr},
        {"FOO.", nullptr},
        {"A.B.C", nullptr},
        {"A B.TXT", nullptr},
        {"TAB\t.TXT", nullptr},
        {"CTL\x01.TXT", nullptr},
        {"DEL\x7F", nullptr},
        {"caf\xC3\xA9.txt", nullptr},
        {"A;1", nullptr},
        {"[X].TXT", nullptr},
        {"A=B", nullptr},
        {"A|B", nullptr},
        {"A,B", nullptr},
        {"A<B", nullptr},
        {"A:B", nullptr},
        {"A*", nullptr},
        {"A?", nullptr},
        {"A\\B", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto name = cpmNameOfHost(c.host);
        if (c.shown) {
            // ASSERT rather than EXPECT, because the next line dereferences the optional.
            ASSERT_TRUE(name.has_value()) << c.host;
            EXPECT_EQ(shown(*name), c.shown) << c.host;
        } else {
            EXPECT_FALSE(name.has_value()) << c.host;
        }
    }
}

TEST(BdosNames, FcbNamesMustBePlainNames) {
    struct Case {
        // A std::string and not a char pointer, since one row holds a NUL that would end a C
        // string early; that row gives its length.
        std::string bytes;  // 11 name and type bytes
        Wildcards wildcards;
        const char* name;  // nullptr: refused
    };
    // Bit 7 is dropped before the characters are judged: 0xC6 is 'F' (0x46) with the bit set and
    // passes, while 0xAF is '/' (0x2F) with it and is refused. That literal is split in two
    // because "\xAFB" would be read as one longer hex escape. Wildcards::allowed lets '?' through
    // but still not '*'.
    const Case cases[] = {
        {"FOO     TXT", Wildcards::refused, "FOO     TXT"},
        {"foo     txt", Wildcards::refused, "FOO     TXT"},
        {"NOTYPE     ", Wildcards::refused, "NOTYPE     "},
        {"\xC6OO     T\xD8T", Wildcards::refused, "FOO     TXT"},  // attribute bits dropped
        {"A?      TXT", Wildcards::allowed, "A?      TXT"},
        {"A?      TXT", Wildcards::refused, nullptr},
        {"A*      TXT", Wildcards::allowed, nullptr},
        {"        TXT", Wildcards::refused, nullptr},
        {"F O     TXT", Wildcards::refused, nullptr},
        {"FOO     T X", Wildcards::refused, nullptr},
        {"../X       ", Wildcards::refused, nullptr},
        {"..         ", Wildcards::allowed, nullptr},
        {"/etc    pas", Wildcards::refused, nullptr},
        {"A/B        ", Wildcards::refused, nullptr},
        {"A\xAF"
         "B        ",
         Wildcards::refused, nullptr},  // '/' with bit 7
        {std::string("A\0B        ", 11), Wildcards::refused, nullptr},
        {"A\x01         ", Wildcards::refused, nullptr},
        {"A\\B        ", Wildcards::refused, nullptr},
        {"A:B        ", Wildcards::refused, nullptr},
    };
    for (const auto& c : cases) {
        // nameFromFcb gets a bare pointer with no length, so a row typed too short must be caught
        // here, before the call.
        ASSERT_EQ(c.bytes.size(), 11u);
        const auto name = nameFromFcb(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.wildcards);
        if (c.name) {
            ASSERT_TRUE(name.has_value()) << c.bytes;
            EXPECT_EQ(shown(*name), c.name) << c.bytes;
        } else {
            EXPECT_FALSE(name.has_value()) << c.bytes;
        }
    }
}

TEST(BdosNames, NewNamesAreUpperCaseWithoutTrailingDot) {
    // The literals are full 11 byte fields: 3 letters, 5 blanks and 3 letters make "FOO.TXT", and
    // a blank type leaves the dot out altogether.
    EXPECT_EQ(bdos::hostNameOf(*nameFromFcb(reinterpret_cast<const uint8_t*>("foo     txt"), Wildcards::refused)),
              "FOO.TXT");
    EXPECT_EQ(bdos::hostNameOf(*nameFromFcb(reinterpret_cast<const uint8_t*>("ABCDEFGH   "), Wildcards::refused)),
              "ABCDEFGH");
}

using BdosHostNames = BdosTest;

TEST_F(BdosHostNames, OnlyRegularFilesWithFittingNamesAreListed) {
    for (const char* host : {"readme.txt", "LONGFILENAME.TXT", ".hidden", "two words", "x.y.z", "caf\xC3\xA9"})
        writeHostFile(drive / host, "x");
    // Both directory names would fit 8.3, so it is their kind alone that keeps them out of the
    // listing.
    fs::create_directory(drive / "SUBDIR");
    fs::create_directory(drive / "1");
    // The link points to a file that is listed, so a check that followed links would show LINK.TXT
    // as a regular file.
    fs::create_symlink(drive / "readme.txt", drive / "LINK.TXT");
    mkfifo((drive / "PIPE").c_str(), 0600);
    EXPECT_EQ(search("????????.???"), (std::vector<std::string>{"README.TXT"}));
}

TEST_F(BdosHostNames, LookUpIgnoresCaseAndNewFilesAreUpperCase) {
    writeHostFile(drive / "mixed.Txt", "data");
    Fcb open = fcbFor("MIXED.TXT");
    EXPECT_EQ(bdos.openFile(open.data()), 0);
    EXPECT_EQ(bdos.readSequential(open.data()), 0);
    // Only the first 4 bytes come from the file; the rest of the record is padding.
    EXPECT_EQ(std::string(dta.begin(), dta.begin() + 4), "data");

    Fcb made = fcbFor("new.txt");
    ASSERT_EQ(bdos.makeFile(made.data()), 0);
    EXPECT_EQ(bdos.closeFile(made.data()), 0);
    EXPECT_TRUE(fs::is_regular_file(drive / "NEW.TXT"));
    EXPECT_FALSE(fs::exists(drive / "new.txt"));
}

TEST_F(BdosHostNames, MakingAnExistingLowerCaseNameEmptiesThatFile) {
    writeHostFile(drive / "old.txt", "old contents");
    Fcb fcb = fcbFor("OLD.TXT");
    ASSERT_EQ(bdos.makeFile(fcb.data()), 0);
    EXPECT_EQ(bdos.closeFile(fcb.data()), 0);
    // This is the check that matters: two spellings of one name are listed once, so the search
    // below could not reveal an OLD.TXT made beside old.txt.
    EXPECT_EQ(readHostFile(drive / "old.txt"), "");
    EXPECT_EQ(search("OLD.TXT"), (std::vector<std::string>{"OLD.TXT"}));
}

TEST_F(BdosHostNames, TwoSpellingsOfOneNameAreListedOnce) {
    writeHostFile(drive / "dup.txt", "lower");
    writeHostFile(drive / "DUP.TXT", "upper");
    EXPECT_EQ(search("????????.???"), (std::vector<std::string>{"DUP.TXT"}));
    Fcb fcb = fcbFor("DUP.TXT");
    ASSERT_EQ(bdos.openFile(fcb.data()), 0);
    ASSERT_EQ(bdos.readSequential(fcb.data()), 0);
    // The contents show that open takes the same spelling that the listing stands for.
    EXPECT_EQ(std::string(dta.begin(), dta.begin() + 5), "upper");
}

// Each host spelling is a file of its own: a delete of the name takes the one the
// name opens, and the next spelling stands for the name from then on.
TEST_F(BdosHostNames, ADeleteTakesOnlyTheSpellingTheNameOpens) {
    const std::vector<std::string> spellings = {"FOO.TXT", "Foo.Txt", "foo.txt"};
    // Each file holds its own name, so the record read after an open tells which spelling was
    // opened.
    for (const auto& host : spellings) writeHostFile(drive / host, host);
    std::vector<std::string> deleted;
    for (size_t left = spellings.size(); left > 0; --left) {
        Fcb fcb = fcbFor("FOO.TXT");
        ASSERT_EQ(bdos.openFile(fcb.data()), 0);
        ASSERT_EQ(bdos.readSequential(fcb.data()), 0);
        const std::string opened(dta.begin(), dta.begin() + 7);
        ASSERT_EQ(bdos.deleteFile(fcb.data()), 0);
        deleted.push_back(opened);
        for (const auto& host : spellings) {
            const bool gone = std::find(deleted.begin(), deleted.end(), host) != deleted.end();
            EXPECT_EQ(fs::exists(drive / host), !gone) << host << " after deleting " << opened;
        }
        // As long as one spelling is left the name is still listed, once; after the third delete
        // it is gone.
        EXPECT_EQ(search("FOO.TXT").size(), left > 1 ? 1u : 0u);
    }
    // Only the first choice is fixed; the order of the other two is left open.
    EXPECT_EQ(deleted.front(), "FOO.TXT");

    // A pattern takes one file a name, the one the listing shows; a spelling behind
    // it that is read-only neither stays in the way nor makes the delete fail.
    for (const char* host : {"BAR.TXT", "bar.txt", "baz.txt", "Baz.TXT"}) writeHostFile(drive / host, host);
    // bar.txt stands behind BAR.TXT, so the pattern delete must succeed without touching it.
    fs::permissions(drive / "bar.txt", fs::perms::owner_read);
    Fcb all = fcbFor("????????.TXT");
    EXPECT_EQ(bdos.deleteMatching(all.data()), 0);
    EXPECT_FALSE(fs::exists(drive / "BAR.TXT"));
    EXPECT_FALSE(fs::exists(drive / "Baz.TXT"));
    EXPECT_TRUE(fs::exists(drive / "bar.txt"));
    EXPECT_TRUE(fs::exists(drive / "baz.txt"));
}

// None of these names may reach a host path: every function fails and nothing
// outside the drive's directory changes.
TEST_F(BdosHostNames, NamesOutsideTheSetNeverBecomePaths) {
    TempDir outside;
    writeHostFile(outside / "VICTIM", "keep");
    const std::string rawNames[] = {
        "../X       ",    "..         ",  "/etc    pas", "A/B        ", std::string("A\0B        ", 11),
        "A\x01         ", "A\\B        ", "A*      TXT",
    };
    for (const auto& raw : rawNames) {
        Fcb fcb{};
        // Copied in raw from byte 1, because fcbFor would split these texts at their first dot.
        std::copy(raw.begin(), raw.end(), fcb.begin() + 1);
        EXPECT_EQ(bdos.openFile(fcb.data()), 0xFF);
        // Make and write get a copy, so that the deletes below still see the raw bytes whatever
        // those calls change in their FCB.
        Fcb copy = fcb;
        EXPECT_EQ(bdos.makeFile(copy.data()), 0xFF);
        EXPECT_NE(bdos.writeSequential(copy.data()), 0);
        EXPECT_EQ(bdos.deleteFile(fcb.data()), 0xFF);
        EXPECT_EQ(bdos.deleteMatching(fcb.data()), 0xFF);
    }
    Fcb escape = renameFcb("FOO.TXT", "X");
    writeHostFile(drive / "FOO.TXT", "foo");
    // Bytes 17 and 18 begin the new name: the 'X' and the blank after it become "..", while the
    // old name stays valid, so the refusal is due to the new name.
    escape[17] = '.';
    escape[18] = '.';
    EXPECT_EQ(bdos.renameFile(escape.data()), 0xFF);
    EXPECT_TRUE(fs::exists(drive / "FOO.TXT"));
    EXPECT_EQ(readHostFile(outside / "VICTIM"), "keep");
    // FOO.TXT must be the only entry, which also catches a stray file left by any of the calls in
    // the loop.
    EXPECT_EQ(std::distance(fs::directory_iterator(drive.path()), fs::directory_iterator()), 1);
}

TEST_F(BdosHostNames, SymlinksAreNeverFollowed) {
    TempDir outside;
    writeHostFile(outside / "SECRET.TXT", "secret");
    fs::create_symlink(outside / "SECRET.TXT", drive / "LINK.TXT");
    // Making a file through a dangling link would create its target, here outside the drive.
    fs::create_symlink(outside / "GONE.TXT", drive / "DANGLE.TXT");
    // User 4's files live in the subdirectory "4", so this link would turn a whole user area into
    // the outside directory.
    fs::create_directory_symlink(outside.path(), drive / "4");

    Fcb link = fcbFor("LINK.TXT");
    EXPECT_EQ(bdos.openFile(link.data()), 0xFF);
    // A failed open leaves nothing to read: the read gives 1, the same code as at the end of a
    // file.
    EXPECT_EQ(bdos.readSequential(link.data()), 1);
    EXPECT_EQ(bdos.makeFile(link.data()), 0xFF);
    EXPECT_NE(bdos.writeSequential(link.data()), 0);
    Fcb dangle = fcbFor("DANGLE.TXT");
    EXPECT_EQ(bdos.makeFile(dangle.data()), 0xFF);
    EXPECT_FALSE(fs::exists(outside / "GONE.TXT"));

    bdos.getSetUser(4);
    EXPECT_TRUE(search("????????.???").empty());
    Fcb inUser4 = fcbFor("SECRET.TXT");
    EXPECT_EQ(bdos.openFile(inUser4.data()), 0xFF);
    EXPECT_EQ(bdos.deleteFile(inUser4.data()), 0xFF);
    Fcb made = fcbFor("NEW.TXT");
    EXPECT_EQ(bdos.makeFile(made.data()), 0xFF);

    EXPECT_EQ(readHostFile(outside / "SECRET.TXT"), "secret");
    EXPECT_FALSE(fs::exists(outside / "NEW.TXT"));
}

}  // namespace
}  // namespace vandro::bdos_test
