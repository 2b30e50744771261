/*
 * Checks how a name sent by the other side becomes an 8.3 name for the drive, or a refusal with
 * its reason. Each test calls driveNameFor with the sent name and a callback that says which names
 * are in use; Drive supplies that callback from a plain set and notes what was asked. driveNameFor
 * does not enter its answer in the set, so a test that saves several names inserts each one before
 * the next call. Answers in the broad tests also go through expectDriveName, which converts them
 * to FCB form and back.
 */
#include "files/received_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vandro::bdos {
namespace {

// A drive's names as `taken` sees them: upper case, as the drive shows them.
struct Drive {
    // The transparent comparison lets count take a string_view without building a string.
    std::set<std::string, std::less<>> names;
    // Each name the callback was asked about, in order, so that a test can prove it was not asked
    // at all.
    std::vector<std::string> asked;
    // The callback holds a pointer to this Drive, which must outlive it. It looks at the live set,
    // so names inserted later count as well.
    std::function<bool(std::string_view)> taken() {
        return [this](std::string_view text) {
            asked.emplace_back(text);
            return names.count(text) > 0;
        };
    }
};

// All bytes as they are, padding included and without a dot.
std::string shown(const CpmName& name) { return std::string(name.begin(), name.end()); }

// The name is one the drive itself would show for a host file of that name, and it
// reaches no other host path.
void expectDriveName(const ReceivedName& got, const std::string& sent) {
    // A round trip: the text read as a host name must give the same FCB bytes, and those must give
    // the same text, or the saved file could not be found again under its name.
    const auto again = cpmNameOfHost(got.text);
    ASSERT_TRUE(again.has_value()) << sent << " -> " << got.text;
    EXPECT_EQ(*again, got.fcbName) << sent;
    EXPECT_EQ(hostNameOf(got.fcbName), got.text) << sent;
    EXPECT_EQ(got.text.find_first_of("/\\"), std::string::npos) << sent;
    EXPECT_NE(got.text.substr(0, 2), "..") << sent;
    // Only the part before the dot decides, since a device name stays one with a type. Without a
    // dot, find gives npos and substr takes the whole text.
    EXPECT_FALSE(isDeviceName(got.text.substr(0, got.text.find('.')))) << sent;
}

TEST(ReceivedNames, SentNamesBecomeDriveNames) {
    struct Case {
        std::string sent;
        const char* saved;  // "NAME.TYP", or the refusal's reason
        // False only where the sent name fitted as it was, apart from case; dropping a path
        // already counts as a change.
        bool shortened = true;
    };
    // A run of unfit characters gives one underscore, so x[1]<2> becomes X_1_2_. Dots before the
    // last are dropped, so a.b.c becomes AB.C. A part that is too long, name or type, brings in a
    // number: linux-6.1.tar.xz keeps six characters and gets ~1, and a.text becomes A~1.TEX.
    const Case cases[] = {
        // Already 8.3: exactly that, upper case.
        {"readme.txt", "README.TXT", false},
        {"README.TXT", "README.TXT", false},
        {"A", "A", false},
        {"ABCDEFGH.IJK", "ABCDEFGH.IJK", false},
        {"~$#!.%&+", "~$#!.%&+", false},
        // Paths: the last part only.
        {"dir/readme.txt", "README.TXT"},
        {"../../etc/passwd", "PASSWD"},
        {"/etc/passwd", "PASSWD"},
        {"C:\\DOS\\COMMAND.COM", "COMMAND.COM"},
        {"a\\..\\b/c.txt", "C.TXT"},
        {"dir\x01/ok.txt", "OK.TXT"},
        // Made fit: characters the set lacks, bit 7, dots, blanks.
        {"my file.txt", "MY_FILE.TXT"},
        {"a;b,c=d.e", "A_B_C_D.E"},
        {"x[1]<2>.|?*", "X_1_2_._"},
        {"A:B", "A_B"},
        {" padded.txt ", "PADDED.TXT"},
        {"caf\xC3\xA9.txt", "CAF_.TXT"},
        {"\xFF\xFE\xFD", "_"},
        {".profile", "PROFILE"},
        {"...x", "X"},
        {"FOO.", "FOO"},
        {"foo...", "FOO"},
        {".tar.gz", "TAR.GZ"},
        {"a.b.c", "AB.C"},
        // Long: a numbered short name, the first three of the last type.
        {"linux-6.1.tar.xz", "LINUX-~1.XZ"},
        {"ABCDEFGHI", "ABCDEF~1"},
        {"notes.html", "NOTES~1.HTM"},
        {"a.text", "A~1.TEX"},
        {std::string(300, 'q') + ".dat", "QQQQQQ~1.DAT"},
        {std::string(300, 'q'), "QQQQQQ~1"},
        // Devices, whatever the case or the type.
        {"CON", "CON~1"},
        {"con.txt", "CON~1.TXT"},
        {"Nul.c", "NUL~1.C"},
        {"LST.", "LST~1"},
        {"com1.bin", "COM1~1.BIN"},
        {"lpt9", "LPT9~1"},
        {"CLOCK$", "CLOCK$~1"},
        {"CONOUT$.X", "CONOUT~1.X"},
        // Near devices are ordinary names.
        {"COM10", "COM10", false},
        {"CONS.TXT", "CONS.TXT", false},
        {"COMX", "COMX", false},
        // Refused.
        {"", "no file name"},
        {"dir/", "no file name"},
        {"a\\", "no file name"},
        {".", "names a directory"},
        {"..", "names a directory"},
        {"a/..", "names a directory"},
        {" .. ", "names a directory"},
        {"...", "no file name"},
        {"   ", "no file name"},
        {". .", "no file name"},
        {"tab\there", "control character in the name"},
        {std::string("nul\0byte", 8), "control character in the name"},
        {"esc\x1b[2J", "control character in the name"},
        {"del\x7F", "control character in the name"},
        {"x/\n", "control character in the name"},
    };
    for (const auto& c : cases) {
        // An empty drive for each case, so every numbered name in the table starts at ~1.
        Drive drive;
        std::string refusal;
        const auto got = driveNameFor(c.sent, drive.taken(), &refusal);
        // A reason has words; no saved name holds a blank.
        const bool refused = std::string_view(c.saved).find(' ') != std::string_view::npos;
        if (refused) {
            EXPECT_FALSE(got.has_value()) << c.sent << " -> " << (got ? got->text : "");
            EXPECT_EQ(refusal, std::string("++ Name refused: ") + c.saved + " ++") << c.sent;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.sent << ": " << refusal;
        EXPECT_EQ(got->text, c.saved) << c.sent;
        EXPECT_EQ(got->shortened, c.shortened) << c.sent;
        expectDriveName(*got, c.sent);
    }
}

TEST(ReceivedNames, FcbBytesAreBlankPadded) {
    Drive drive;
    EXPECT_EQ(shown(driveNameFor("readme.txt", drive.taken())->fcbName), "README  TXT");
    // Eight bytes of name and three of type, with no dot: the type XZ gets one blank.
    EXPECT_EQ(shown(driveNameFor("linux-6.1.tar.xz", drive.taken())->fcbName), "LINUX-~1XZ ");
    EXPECT_EQ(shown(driveNameFor("makefile", drive.taken())->fcbName), "MAKEFILE   ");
}

TEST(ReceivedNames, ShortNamesAreUniqueOnTheDrive) {
    // Long names with the same start, saved one after another, each onto the drive.
    Drive drive;
    // Numbers 1 and 3 are in use, so the saved names take the lowest free ones: 2, then 4, then 5.
    // The last name has another type, and since whole names are compared it starts at 1 again.
    drive.names = {"LINUX-~1.XZ", "LINUX-~3.XZ"};
    std::vector<std::string> saved;
    for (const char* sent : {"linux-6.1.tar.xz", "linux-6.2.tar.xz", "linux-6.3.tar.xz", "linux-6.4.tar.bz2"}) {
        const auto got = driveNameFor(sent, drive.taken());
        ASSERT_TRUE(got.has_value()) << sent;
        EXPECT_FALSE(drive.names.count(got->text)) << sent << " -> " << got->text;
        drive.names.insert(got->text);
        saved.push_back(got->text);
    }
    EXPECT_EQ(saved, (std::vector<std::string>{"LINUX-~2.XZ", "LINUX-~4.XZ", "LINUX-~5.XZ", "LINUX-~1.BZ2"}));
}

TEST(ReceivedNames, NumbersGrowIntoTheName) {
    Drive drive;
    // The number takes its room from the name, which stays within eight characters: six letters
    // with ~9, five with ~10, four with ~100, three with ~1000. The loops below fill one width
    // after the other, so the search has to move on to the next.
    for (int n = 1; n <= 9; ++n) drive.names.insert("REPORT~" + std::to_string(n) + ".DOC");
    EXPECT_EQ(driveNameFor("report-2024.docx", drive.taken())->text, "REPOR~10.DOC");
    for (int n = 10; n <= 99; ++n) drive.names.insert("REPOR~" + std::to_string(n) + ".DOC");
    for (int n = 100; n <= 999; ++n) drive.names.insert("REPO~" + std::to_string(n) + ".DOC");
    EXPECT_EQ(driveNameFor("report-2024.docx", drive.taken())->text, "REP~1000.DOC");
}

TEST(ReceivedNames, AFittedNameThatIsTakenIsNumbered) {
    Drive drive;
    drive.names = {"MY_FILE.TXT"};
    // MY_FILE has seven characters, so one goes to make room for ~1. A name that had to be changed
    // must not land on a file it was not sent for.
    EXPECT_EQ(driveNameFor("my file.txt", drive.taken())->text, "MY_FIL~1.TXT");
}

TEST(ReceivedNames, AnExactNameIsTheCallersToBackUp) {
    // The classic receive decides what happens to an existing file of the sent name.
    Drive drive;
    drive.names = {"README.TXT"};
    const auto got = driveNameFor("readme.txt", drive.taken());
    EXPECT_EQ(got->text, "README.TXT");
    // A name that fits as sent is returned without asking the drive, so the caller has to look for
    // an existing file itself.
    EXPECT_TRUE(drive.asked.empty());
}

TEST(ReceivedNames, AFullDriveRefusesTheName) {
    std::string refusal = "unchanged";
    // With every name taken the search must still end, and the text set above must be replaced by
    // the reason.
    EXPECT_FALSE(driveNameFor(
        "linux-6.1.tar.xz", [](std::string_view) { return true; }, &refusal));
    EXPECT_EQ(refusal, "++ Name refused: no free short name ++");
    EXPECT_EQ(driveNameFor("readme.txt", [](std::string_view) { return true; })->text, "README.TXT");
}

TEST(ReceivedNames, EveryByteValueGivesADriveNameOrARefusal) {
    std::string everyByte;
    for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
    Drive drive;
    // The control bytes among the 256 are enough to refuse the whole name.
    EXPECT_FALSE(driveNameFor(everyByte, drive.taken()));
    // Without the control bytes: the part after the last separator, made fit.
    for (int c = 1; c < 256; ++c) {
        // One byte between two letters: a slash or backslash leaves b.c, a dot gives AB.C, and a
        // blank becomes an underscore.
        const std::string sent = "a" + std::string(1, static_cast<char>(c)) + "b.c";
        const auto got = driveNameFor(sent, drive.taken());
        if (c < ' ' || c == 0x7F) {
            EXPECT_FALSE(got) << c;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c;
        expectDriveName(*got, sent);
    }
    // The characters from blank to tilde. The backslash is the last separator, so the name starts
    // at the closing bracket, which becomes an underscore; the next five are kept, letters in
    // upper case, and ~1 fills the eight.
    const auto printable = driveNameFor(everyByte.substr(0x20, 0x5F), drive.taken());
    ASSERT_TRUE(printable.has_value());
    EXPECT_EQ(printable->text, "_^_`AB~1");
}

TEST(ReceivedNames, TheSameNameAndDriveGiveTheSameAnswer) {
    Drive drive;
    drive.names = {"LINUX-~1.XZ"};
    // Nothing is inserted between the two calls, so both must settle on the same free number.
    EXPECT_EQ(driveNameFor("linux-6.1.tar.xz", drive.taken())->text,
              driveNameFor("linux-6.1.tar.xz", drive.taken())->text);
}

}  // namespace
}  // namespace vandro::bdos
