// Batch transfers in the simulated world: SB against a scripted batch receiver,
// RB against a scripted batch sender, the name exchange and its error cases.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "transfer/batch_names.h"
#include "transfer/transfer_fixture.h"

namespace vandro::sim {
namespace {

// The tests use the host's permission bits as file attributes: 0444 makes a read-only file, and
// 0744, with the owner's execute bit, a system file.
void setMode(World& w, char drive, const std::string& name, mode_t mode) {
    chmod((w.drivePath(drive) + "/" + name).c_str(), mode);
}

// The mask drops the file type bits, so a result can be compared with a plain octal mode such as
// 0444.
mode_t modeOf(World& w, char drive, const std::string& name) {
    struct stat st {};
    stat((w.drivePath(drive) + "/" + name).c_str(), &st);
    return st.st_mode & 0777;
}

// The set holds "." and ".." as well, so expected sets must name them. It makes the order of
// readdir irrelevant, and a directory that cannot be opened gives an empty set.
std::set<std::string> entriesOf(const std::string& directory) {
    std::set<std::string> names;
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// kSub is counted in after the eleven name characters, and the cast keeps the sum modulo 256.
uint8_t nameChecksum(const std::string& name11) { return static_cast<uint8_t>(checksum8(name11) + kSub); }

// A three-letter name (blank type) whose name checksum is `target`.
std::string nameWithChecksum(uint8_t target) {
    // Takes the first hit in alphabetical order. With checksum8 as a plain byte sum, eight blanks
    // (256) and SUB (26) leave 26, so for 0x0D the letters must sum to 243: A, X and Z (65 + 88 +
    // 90) give "AXZ".
    for (char a = 'A'; a <= 'Z'; ++a)
        for (char b = 'A'; b <= 'Z'; ++b)
            for (char c = 'A'; c <= 'Z'; ++c) {
                std::string name = std::string{a, b, c};
                if (nameChecksum(fcbName(name)) == target) return name;
            }
    // Three capital letters sum to 195 at least and 270 at most, so many targets have no such
    // name. The caller must check for the empty string before it uses the result as a file name.
    return "";
}

// ---- sending ---------------------------------------------------------------------

struct BatchSend {
    // The world must be declared before the receiver, which is built on its remote side. The
    // receiver starts at 1 s unless a test sets another time.
    World w;
    BatchReceiver receiver{w.remote};
    BatchSend() { receiver.startAt(1s); }
    // Keeps the order in which the files arrived, so a comparison checks the sequence as well as
    // the set of names.
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& f : receiver.files) n.push_back(f.name);
        return n;
    }
};

// A receiver that asks for the next name together with its answer to a file's EOT:
// the request comes in while the sender ends the file, and is not thrown away with
// what else the line held (the receiver would be waited for until it asked again).
TEST(BatchSend, ANameRequestThatCameWithTheEndOfTheFileIsTaken) {
    BatchSend run;
    run.receiver.requestDelay = Micros(0);
    run.w.writeFile('A', "ONE.TXT", "first file");
    run.w.writeFile('A', "TWO.TXT", "second file");
    run.w.run({"SB", "*.TXT"});
    EXPECT_TRUE(run.receiver.ended) << afterBanner(run.w);
    EXPECT_EQ(run.names(), (std::vector<std::string>{"ONE     TXT", "TWO     TXT"}));
    EXPECT_EQ(count(afterBanner(run.w), "++ FILE CANCELLED ++"), 0u);
}

// HIDDEN.TXT matches the pattern, so its mode alone keeps it out of the batch, while OTHER.DAT is
// left out by the pattern.
TEST(BatchSend, SendsEveryMatchButSystemFilesAndEndsWithEot) {
    BatchSend run;
    run.w.writeFile('A', "ONE.TXT", "first file");
    run.w.writeFile('A', "TWO.TXT", deterministicData(5000));
    run.w.writeFile('A', "THREE.TXT", "");
    run.w.writeFile('A', "HIDDEN.TXT", "system");
    run.w.writeFile('A', "OTHER.DAT", "not matched");
    setMode(run.w, 'A', "HIDDEN.TXT", 0744);
    run.w.run({"SB", "*.TXT"});
    EXPECT_TRUE(run.receiver.ended);
    // The files go in sorted order, not in the order written: THREE was made after TWO but is sent
    // before it.
    EXPECT_EQ(run.names(), (std::vector<std::string>{"ONE     TXT", "THREE   TXT", "TWO     TXT"}));
    ASSERT_EQ(run.receiver.files.size(), 3u);
    EXPECT_EQ(run.receiver.files[0].data, padToRecords("first file"));
    // An empty file sends no records but still has its name exchange and its own "Transferred"
    // line, hence the count of three below.
    EXPECT_EQ(run.receiver.files[1].data, "");
    EXPECT_EQ(run.receiver.files[2].data, padToRecords(deterministicData(5000)));
    const std::string s = afterBanner(run.w);
    EXPECT_TRUE(
        s.starts_with("Ready to send in batch mode\r\nAwaiting name NAK\r\n\r\nONE.TXT File open: 1 records\r\n"))
        << s;
    EXPECT_EQ(count(s, " Transferred\r\n\n\x07"), 3u);
    EXPECT_TRUE(contains(s,
                         "\r\nTWO.TXT Transferred\r\n\n\x07"
                         "Awaiting name NAK\r\n\r\n[Transfer completed]\r\n\x07"));
    EXPECT_EQ(count(s, "[Transfer completed]"), 1u);
    // The receiver asks for CRC unless a test clears crcFiles, so the message for a checksum start
    // must not appear.
    EXPECT_FALSE(contains(s, "Got checksum request"));
    // The last name request is answered with ACK and EOT, and EOT once more.
    const std::string& sent = run.w.remote.received();
    EXPECT_EQ(sent.substr(sent.size() - 3), "\x06\x04\x04");
}

TEST(BatchSend, PatternsAreWalkedInTheOrderTyped) {
    BatchSend run;
    // The command is typed at the prompt here instead of being passed to run, and the receiver
    // starts later than the fixture's 1 s.
    run.receiver.startAt(10s);
    run.w.writeFile('A', "B.COM", "1");
    run.w.writeFile('A', "A.COM", "2");
    run.w.writeFile('A', "Z.ASM", "3");
    run.w.writeFile('A', "M.ASM", "4");
    run.w.keysAfter("COMMAND: ", "SB *.COM *.ASM\r");
    run.w.run();
    EXPECT_TRUE(run.receiver.ended);
    // Names are sorted within a pattern: B.COM was written first, yet A.COM goes before it. Both
    // COM files go before the ASM files, as the patterns were typed.
    EXPECT_EQ(run.names(), (std::vector<std::string>{"A       COM", "B       COM", "M       ASM", "Z       ASM"}));
}

TEST(BatchSend, NamesFromTheDirectoryTheFirstSixtyFourOnly) {
    BatchSend run;
    // Makes F00.DAT to F64.DAT, one file more than a batch takes. F64.DAT is the one left out, so
    // the last file received, at index 63, is F63.DAT.
    for (int i = 0; i < 65; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.DAT", i);
        run.w.writeFile('A', name, std::string(1, static_cast<char>('a' + i % 26)));
    }
    run.w.run({"SB", "F*.DAT"});
    EXPECT_TRUE(run.receiver.ended);
    ASSERT_EQ(run.receiver.files.size(), 64u);
    EXPECT_EQ(run.receiver.files[63].name, "F63     DAT");
}

TEST(BatchSend, ReadMeGoesOverAsElevenCharactersAndItsChecksum) {
    BatchSend run;
    run.w.writeFile('A', "READ.ME", "text");
    run.w.run({"SB", "READ.ME"});
    ASSERT_EQ(run.receiver.files.size(), 1u);
    // The dot is not sent. The name is padded to eight characters and the type to three, so the
    // blank after ME is sent too and counts in the checksum.
    EXPECT_EQ(run.receiver.files[0].name, "READ    ME ");
    ASSERT_EQ(run.receiver.checksums.size(), 1u);
    EXPECT_EQ(run.receiver.checksums[0], nameChecksum("READ    ME "));
}

TEST(BatchSend, AnEmptyMatchAnswersTheFirstRequestWithEot) {
    BatchSend run;
    run.w.run({"SB", "*.NON"});
    EXPECT_TRUE(run.receiver.ended);
    EXPECT_TRUE(run.receiver.files.empty());
    EXPECT_TRUE(contains(afterBanner(run.w), "Awaiting name NAK\r\n\r\n[Transfer completed]\r\n\x07"));
    // This is all the sender puts on the line: ACK for the name request, then EOT twice, with no
    // name bytes between.
    EXPECT_EQ(run.w.remote.received(), "\x06\x04\x04");
}

// For these three checksum values the sender must go on to the file without a name error, whether
// the reply is wrong, right or absent.
TEST(BatchSend, AChecksumOfSubCrOrLfIsTakenWhateverTheAnswer) {
    for (uint8_t special : {uint8_t{0x0D}, uint8_t{0x0A}, uint8_t{0x1A}}) {
        const std::string name = nameWithChecksum(special);
        ASSERT_FALSE(name.empty());
        // The answers are a wrong byte, the true checksum and nothing at all. The trace shows -1
        // for the last, which has no first character to print.
        for (const std::string& answer :
             {std::string("Z"), std::string(1, static_cast<char>(special)), std::string()}) {
            SCOPED_TRACE(name + " answered with " + std::to_string(answer.empty() ? -1 : answer[0]));
            BatchSend run;
            run.w.writeFile('A', name, "x");
            // Captures by reference, which holds because run is made inside the loop and ends
            // before answer does.
            run.receiver.nameAnswer = [&](int, uint8_t) { return answer; };
            run.w.run({"SB", name});
            EXPECT_EQ(run.receiver.nameErrors, 0);
            ASSERT_EQ(run.receiver.files.size(), 1u);
            EXPECT_EQ(run.receiver.files[0].data, padToRecords("x"));
        }
    }
}

TEST(BatchSend, AWrongChecksumIsANameErrorAndTheNameGoesAgain) {
    BatchSend run;
    run.w.writeFile('A', "FOO.TXT", "x");
    // With a checksum that is taken whatever the answer, the wrong reply below would raise no name
    // error and the test would show nothing.
    ASSERT_FALSE(nameChecksum(fcbName("FOO.TXT")) == 0x0D);
    // The first number counts the names received from 1, with repeats counted again. So the first
    // try gets a checksum one too high, and the second try of the same name gets the right one.
    run.receiver.nameAnswer = [](int name, uint8_t sum) {
        return std::string(1, static_cast<char>(name == 1 ? sum + 1 : sum));
    };
    run.w.run({"SBQ", "FOO.TXT"});
    EXPECT_EQ(run.receiver.nameErrors, 1);
    ASSERT_EQ(run.receiver.files.size(), 1u);
    EXPECT_EQ(run.receiver.files[0].name, "FOO     TXT");
    // Shown even in quiet mode.
    EXPECT_TRUE(contains(afterBanner(run.w), "\r\n++ ERROR sending name  ++\r\n"));
}

// A receiver that refuses every try of a name, or talks on without answering, would
// hold the send for ever: the ninth refusal cancels the batch, as a record's ninth
// error does, and an answer lost among other bytes is a refusal.
TEST(BatchSend, ANameRefusedNineTimesEndsTheBatch) {
    struct Case {
        const char* name;
        // False answers each try with the checksum plus one; true sends a stream of carriage
        // returns and no answer.
        bool floodAfterEachByte;
    };
    for (const Case& c : {Case{"wrong checksums", false}, Case{"noise instead of the checksum", true}}) {
        SCOPED_TRACE(c.name);
        BatchSend run;
        run.w.writeFile('A', "FOO.TXT", "x");
        // At 5 ms a byte, one burst of 2000 bytes lasts about 10 s and comes again for each try,
        // so the run is given plenty of simulated time.
        run.w.timeLimit = std::chrono::hours(2);
        if (c.floodAfterEachByte) {
            run.receiver.nameAnswer = [&run](int, uint8_t) {
                run.w.remote.sendPaced(std::string(2000, '\r'), 5ms);
                return std::string();
            };
        } else {
            run.receiver.nameAnswer = [](int, uint8_t sum) { return std::string(1, static_cast<char>(sum + 1)); };
        }
        run.w.run({"SB", "FOO.TXT"});
        // The message is shown for the ninth refusal too, before the cancel, so eight repeats of
        // the name make nine messages.
        EXPECT_EQ(count(afterBanner(run.w), "\r\n++ ERROR sending name  ++\r\n"), 9u) << afterBanner(run.w);
        EXPECT_TRUE(contains(afterBanner(run.w), "++ FILE CANCELLED ++"));
        // No name was ever agreed, so the receiver must not have begun a file.
        EXPECT_TRUE(run.receiver.files.empty());
    }
}

TEST(BatchSend, EachFileGoesInTheModeItsStartSignalAsks) {
    BatchSend run;
    run.w.writeFile('A', "A.TXT", deterministicData(300, 1));
    run.w.writeFile('A', "B.TXT", deterministicData(300, 2));
    // CRC for the first file, checksums for the second.
    run.w.remote.onReceive([&](Remote&, uint8_t b) {
        // Switches once data of the first file has arrived, when its CRC start is already past.
        // The change therefore takes effect at the start signal of the second file. The handler
        // must still hand each byte to the receiver, or the exchange would stop.
        if (run.receiver.files.size() == 1 && !run.receiver.files[0].data.empty()) run.receiver.crcFiles = false;
        run.receiver.onByte(b);
    });
    run.w.run({"SB", "*.TXT"});
    ASSERT_EQ(run.receiver.files.size(), 2u);
    EXPECT_EQ(run.receiver.files[0].data, padToRecords(deterministicData(300, 1)));
    EXPECT_EQ(run.receiver.files[1].data, padToRecords(deterministicData(300, 2)));
    // One line for two files: the second start signal asked for checksums.
    EXPECT_EQ(count(afterBanner(run.w), "CRC request received"), 1u);
}

// The batch works from names it collected before the first transfer, so B.TXT is still on its list
// when it is gone from the disk.
TEST(BatchSend, AFileThatVanishedIsAnErrorAbortThatCancelsTheBatch) {
    BatchSend run;
    run.w.writeFile('A', "A.TXT", "a");
    run.w.writeFile('A', "B.TXT", "b");
    const std::string gone = run.w.drivePath('A') + "/B.TXT";
    run.w.remote.onReceive([&](Remote&, uint8_t b) {
        run.receiver.onByte(b);
        // Removes B.TXT as soon as the receiver has an entry for the first file. The condition
        // stays true for many bytes, and the later unlink calls simply fail.
        if (run.receiver.files.size() == 1) unlink(gone.c_str());
    });
    run.w.run({"SB", "*.TXT"});
    const std::string s = afterBanner(run.w);
    EXPECT_TRUE(contains(s, "++ FILE NOT FOUND ++\x07\r\n\r\n\n++ FILE CANCELLED ++\r\n\x07"));
    EXPECT_EQ(run.receiver.cancels, 1);
}

// ---- receiving -------------------------------------------------------------------

struct BatchReceive {
    // The world must come before the sender, which uses its remote side. Names are given as they
    // go over the line: fcbName makes well-formed ones, and raw strings let a test send malformed
    // ones.
    World w;
    BatchSender sender;
    BatchReceive(std::initializer_list<BatchSender::File> files) : sender(w.remote, files) {}
};

TEST(BatchReceive, ReceivesEveryFileAndEndsAtTheSendersEot) {
    // 4225 bytes fill 33 records and put one byte into a 34th, so the padding of a nearly empty
    // last record is checked too.
    const std::string big = deterministicData(128 * 33 + 1);
    BatchReceive run{{fcbName("ONE.TXT"), "one"}, {fcbName("BIG.DAT"), big}, {fcbName("NOTYPE"), ""}};
    run.w.run({"RB"});
    EXPECT_TRUE(run.sender.ended);
    EXPECT_EQ(run.sender.filesSent, 3);
    EXPECT_EQ(run.w.readFile('A', "ONE.TXT"), padToRecords("one"));
    EXPECT_EQ(run.w.readFile('A', "BIG.DAT"), padToRecords(big));
    EXPECT_EQ(run.w.readFile('A', "NOTYPE"), "");
    const std::string s = afterBanner(run.w);
    EXPECT_TRUE(s.starts_with("Awaiting file name\r\nONE.TXT \r\nCRC in effect\r\nWaiting.....")) << s;
    EXPECT_TRUE(contains(s,
                         "\r\nNOTYPE Transferred\r\n\n\x07"
                         "Awaiting file name\r\n\r\n[Transfer completed]\r\n\x07"));
    // The empty NOTYPE file counts as transferred like the other two.
    EXPECT_EQ(count(s, " Transferred"), 3u);
    EXPECT_FALSE(contains(s, "File open, ready to receive"));
}

TEST(BatchReceive, TheDriveOfTheCommandReceivesEveryFile) {
    BatchReceive run{{fcbName("X.TXT"), "x"}, {fcbName("Y.TXT"), "y"}};
    // Called for its effect, not its result: it maps drive B, without which no file could be made
    // there.
    run.w.drivePath('B');
    run.w.run({"RB", "B:"});
    EXPECT_EQ(run.w.readFile('B', "X.TXT"), padToRecords("x"));
    EXPECT_EQ(run.w.readFile('B', "Y.TXT"), padToRecords("y"));
    EXPECT_FALSE(run.w.fileExists('A', "X.TXT"));
}

TEST(BatchReceive, AckAndDotBytesInANameAreIgnored) {
    BatchReceive run{{fcbName("DOTS.TXT"), "d"}};
    // Puts noise before each name byte: a dot at even positions, and an ACK with two dots at odd
    // ones. If the receiver counted them into the name or its sum, the checksums would differ.
    run.sender.extraBeforeByte = [](int, int index) { return index % 2 ? std::string("\x06..") : std::string("."); };
    run.w.run({"RB"});
    EXPECT_EQ(run.sender.checksumMismatches, 0);
    EXPECT_EQ(run.w.readFile('A', "DOTS.TXT"), padToRecords("d"));
}

TEST(BatchReceive, AShortNameIsPaddedWithSpaces) {
    // The name goes out as just two characters, without fcbName, so the receiver has to fill the
    // other nine places itself.
    BatchReceive run{{"AB", "short"}};
    run.w.run({"RB"});
    EXPECT_EQ(run.w.readFile('A', "AB"), padToRecords("short"));
}

TEST(BatchReceive, AnExistingFileIsReplacedWithoutAQuestion) {
    BatchReceive run{{fcbName("OLD.TXT"), "new"}};
    // With backups off, an unprotected old file is simply replaced, so no BAK may appear. A
    // question would also hold up a batch that runs unattended.
    run.w.config().set_backupOnReceive(0);
    run.w.writeFile('A', "OLD.TXT", "old contents");
    run.w.run({"RB"});
    EXPECT_EQ(run.w.readFile('A', "OLD.TXT"), padToRecords("new"));
    EXPECT_FALSE(run.w.fileExists('A', "OLD.BAK"));
    EXPECT_FALSE(contains(run.w.screen(), "erase?"));
}

TEST(BatchReceive, BackupOnReceiveKeepsTheOldFileAsBak) {
    BatchReceive run{{fcbName("OLD.TXT"), "new"}};
    run.w.config().set_backupOnReceive(0xFF);
    run.w.writeFile('A', "OLD.TXT", "old contents");
    // A BAK is already there and not protected, so it gives way: "older" is lost and the contents
    // of OLD.TXT take its place.
    run.w.writeFile('A', "OLD.BAK", "older");
    run.w.run({"RB"});
    EXPECT_EQ(run.w.readFile('A', "OLD.TXT"), padToRecords("new"));
    EXPECT_EQ(run.w.readFile('A', "OLD.BAK"), "old contents");
}

TEST(BatchReceive, AReadOnlyOrSystemFileAlwaysBecomesBakWithItsAttributesCleared) {
    // Pairs both kinds of protected file with backups on and off. The two cases with 0 show that
    // protection forces the BAK even when the setting does not ask for one.
    for (const auto& [mode, backup] : {std::pair{mode_t{0444}, 0xFF}, std::pair{mode_t{0744}, 0xFF},
                                       std::pair{mode_t{0444}, 0}, std::pair{mode_t{0744}, 0}}) {
        // The trace prints the mode in decimal: 0444 appears as 292 and 0744 as 484.
        SCOPED_TRACE(std::to_string(mode) + " backupOnReceive " + std::to_string(backup));
        BatchReceive run{{fcbName("KEEP.TXT"), "new"}};
        run.w.config().set_backupOnReceive(static_cast<uint8_t>(backup));
        run.w.writeFile('A', "KEEP.TXT", "protected");
        setMode(run.w, 'A', "KEEP.TXT", mode);
        run.w.run({"RB"});
        EXPECT_EQ(run.w.readFile('A', "KEEP.TXT"), padToRecords("new"));
        EXPECT_EQ(run.w.readFile('A', "KEEP.BAK"), "protected");
        // The old file was read-only or system under its first name; as BAK it must be writable
        // and have no execute bit, so that a later backup can replace it.
        EXPECT_TRUE(modeOf(run.w, 'A', "KEEP.BAK") & S_IWUSR);
        EXPECT_FALSE(modeOf(run.w, 'A', "KEEP.BAK") & S_IXUSR);
    }
}

TEST(BatchReceive, AProtectedFileThatCannotBeMovedAsideIsNeverLost) {
    BatchReceive run{{fcbName("KEEP.TXT"), "new"}};
    run.w.writeFile('A', "KEEP.TXT", "protected");
    run.w.writeFile('A', "KEEP.BAK", "protected backup");
    setMode(run.w, 'A', "KEEP.TXT", 0444);
    // The protected BAK blocks the only place the old file could go, so the incoming file has to
    // be refused.
    setMode(run.w, 'A', "KEEP.BAK", 0444);
    run.w.run({"RB"});
    EXPECT_EQ(run.w.readFile('A', "KEEP.TXT"), "protected");
    EXPECT_EQ(run.w.readFile('A', "KEEP.BAK"), "protected backup");
    // The read-only attribute must survive as well: clearing it before the failed move and leaving
    // it so would expose the file to the next transfer.
    EXPECT_FALSE(modeOf(run.w, 'A', "KEEP.TXT") & S_IWUSR);
    EXPECT_TRUE(
        contains(run.w.screen(), "++ ERROR -- Can not open file ++\r\n++ Directory is perhaps full ++\x07\r\n"));
    // The sender must be told, since it would otherwise go on waiting for its file to start.
    EXPECT_EQ(run.sender.cancels, 1);
}

// The backup a user keeps on receive is never lost to it: where the old file cannot
// become its BAK (a read-only BAK is in the way), it stays as it was and the batch
// ends as for a file that cannot be made.
TEST(BatchReceive, AFileThatCannotBeBackedUpIsNeverReplaced) {
    // Unlike KEEP.TXT above, OLD.TXT itself is writable; only the backup setting stands between it
    // and replacement.
    BatchReceive run{{fcbName("OLD.TXT"), "new"}};
    run.w.config().set_backupOnReceive(0xFF);
    run.w.writeFile('A', "OLD.TXT", "old contents");
    run.w.writeFile('A', "OLD.BAK", "read-only backup");
    setMode(run.w, 'A', "OLD.BAK", 0444);
    run.w.run({"RB"});
    EXPECT_EQ(run.w.readFile('A', "OLD.TXT"), "old contents");
    EXPECT_EQ(run.w.readFile('A', "OLD.BAK"), "read-only backup");
    EXPECT_TRUE(
        contains(run.w.screen(), "++ ERROR -- Can not open file ++\r\n++ Directory is perhaps full ++\x07\r\n"));
    EXPECT_EQ(run.sender.cancels, 1);
}

TEST(BatchReceive, NamesThatAreNotPlainCpmNamesAreNameErrors) {
    // Apart from the three longer ones, these names are exactly eleven characters, so it is their
    // content that must be refused. The literal with the control character is split in two because
    // the B would otherwise be read as a digit of the hex escape.
    const std::string bad[] = {
        "../PASSWD  ",  // leaves the drive
        "..         ",  // the parent directory
        "A/B     TXT",  // a path
        std::string("A\x01"
                    "B     TXT"),  // a control character
        "\xC1\xC2\xC3     TXT",    // bit 7
        "FOO.TXT    ",             // a dot is not a name character
        "NAME WITH S",             // a blank inside the name
        "TWELVEBYTES.",            // longer than 11
        std::string(33, 'A'),      // the most the FCB could take
        std::string(34, 'B'),      // and one more
        "           ",             // no name at all
    };
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        BatchReceive run{{name, "evil"}, {fcbName("GOOD.TXT"), "good"}};
        // The directory above the drive's own is compared before and after, since a name such as
        // "../PASSWD" would leave its file there.
        const std::string root = run.w.drivePath('A') + "/..";
        const auto before = entriesOf(root);
        run.w.run({"RB"});
        EXPECT_EQ(entriesOf(root), before);
        // Only the good file may exist: a refused name must not leave even an empty file behind.
        // That GOOD.TXT arrives shows that a bad name does not end the batch by itself.
        EXPECT_EQ(entriesOf(run.w.drivePath('A')), (std::set<std::string>{".", "..", "GOOD.TXT"}));
        EXPECT_EQ(run.w.readFile('A', "GOOD.TXT"), padToRecords("good"));
        EXPECT_TRUE(contains(run.w.screen(), "\r\n**  Checksum error  **\r\n"));
        EXPECT_TRUE(run.sender.ended);
    }
}

// A sender whose every name fails (here each is refused three times, then the next
// is tried): the ninth failure ends the batch as a record's ninth error does.
TEST(BatchReceive, NineBadNamesInARowEndTheBatch) {
    // Three refusals for each of A, B and C make nine, so the batch ends before D is needed. The
    // failures must add up across different names for this.
    BatchReceive run{{"../A       ", "a"}, {"../B       ", "b"}, {"../C       ", "c"}, {"../D       ", "d"}};
    run.w.run({"RB"});
    const std::string s = afterBanner(run.w);
    EXPECT_EQ(count(s, "**  Checksum error  **"), 9u);
    EXPECT_TRUE(contains(s, "**  Checksum error  **\r\n\r\n\n++ RECEIVED FILE CANCELLED ++\r\n\x07")) << s;
    EXPECT_FALSE(contains(s, "[Transfer completed]"));
    EXPECT_EQ(run.sender.cancels, 1);
    // The sender was stopped by the cancel and never came to its own end of batch.
    EXPECT_FALSE(run.sender.ended);
}

// A name with '?' is refused before any file is looked at, backed up, released or
// deleted, and the sender is told with a cancel instead of being left waiting.
TEST(BatchReceive, AWildcardInANameTouchesNoFileAndCancelsTheSender) {
    // Each pair holds the eleven characters sent and the form shown on the screen, with the dot
    // put in and the padding left out.
    const std::pair<std::string, std::string> cases[] = {
        {"???????????", "????????.???"}, {"????????TXT", "????????.TXT"}, {fcbName("A?.TXT"), "A?.TXT"}};
    // The files are chosen to be hit if a wildcard were followed: AB.TXT fits A?.TXT, the TXT
    // pattern also covers X.TXT and the read-only RO.TXT, and the all-wildcard name covers the BAK
    // files as well.
    const std::map<std::string, std::string> files = {
        {"A.BAK", "a backup"}, {"B.BAK", "b backup"}, {"X.TXT", "x text"}, {"RO.TXT", "read-only"}, {"AB.TXT", "ab"}};
    for (const auto& [name, shown] : cases) {
        for (const uint8_t backup : {uint8_t{0xFF}, uint8_t{0}}) {
            SCOPED_TRACE(shown + " backupOnReceive " + std::to_string(backup));
            BatchReceive run{{name, "evil"}, {fcbName("NEXT.TXT"), "next"}};
            run.w.config().set_backupOnReceive(backup);
            for (const auto& [file, data] : files) run.w.writeFile('A', file, data);
            setMode(run.w, 'A', "RO.TXT", 0444);
            run.w.run({"RB"});
            for (const auto& [file, data] : files) EXPECT_EQ(run.w.readFile('A', file), data) << file;
            EXPECT_EQ(modeOf(run.w, 'A', "RO.TXT"), mode_t{0444});
            std::set<std::string> expected{".", ".."};
            for (const auto& entry : files) expected.insert(entry.first);
            // An exact match also rules out NEXT.TXT: the batch ends at the wildcard and does not
            // go on to the next name.
            EXPECT_EQ(entriesOf(run.w.drivePath('A')), expected);
            const std::string s = afterBanner(run.w);
            EXPECT_TRUE(contains(s, shown + " \r\n++ NO WILDCARDS ALLOWED FOR TEXT FILES ++\r\n\x07")) << s;
            EXPECT_TRUE(contains(s, "++ RECEIVED FILE CANCELLED ++\r\n\x07")) << s;
            // No file was opened for the refused name, so there is nothing to report as deleted.
            EXPECT_FALSE(contains(s, "UNFINISHED FILE DELETED")) << s;
            EXPECT_GE(run.sender.cancels, 1);
        }
    }
}

TEST(BatchReceive, ATimeOutInTheMiddleOfANameAsksAgain) {
    BatchReceive run{{fcbName("SLOW.TXT"), "slow"}};
    // The receiver's fourth ACK is lost: the sender waits, the receiver gives up on
    // the name after five units and asks for it again.
    int acks = 0;
    run.w.remote.onReceive([&](Remote&, uint8_t b) {
        // The count rises only on ACK bytes and goes on past 4, so just one is swallowed and the
        // second try of the name runs undisturbed.
        if (b == kAck && ++acks == 4) return;
        run.sender.onByte(b);
    });
    run.w.run({"RB"});
    const std::string s = afterBanner(run.w);
    // A time-out counts as a failed name: it brings the checksum error line, and the repeated name
    // follows without a new "Awaiting file name".
    EXPECT_TRUE(
        contains(s, "Awaiting file name\r\nTime out receiving filename\r\n\r\n**  Checksum error  **\r\nSLOW.TXT "))
        << s;
    EXPECT_EQ(run.w.readFile('A', "SLOW.TXT"), padToRecords("slow"));
}

// An EOT that line noise puts into a name (after name bytes, or before one that
// comes at once) is no end of the batch: the name is asked for again and every file
// still arrives.
TEST(BatchReceive, AnEotInsideANameIsNoiseNotTheEndOfTheBatch) {
    // Position 0 puts the EOT before the first name byte, where a true end of batch would also
    // come; position 3 puts it after three bytes of the name.
    for (int at : {0, 3}) {
        SCOPED_TRACE("EOT before name byte " + std::to_string(at));
        BatchReceive run{{fcbName("ONE.TXT"), "one"}, {fcbName("TWO.TXT"), "two"}};
        bool inserted = false;
        run.sender.extraBeforeByte = [&](int file, int index) {
            // The flag limits the noise to one EOT. Without it each repeat of the first name would
            // be spoiled in the same way.
            if (file != 0 || index != at || inserted) return std::string();
            inserted = true;
            return std::string(1, static_cast<char>(kEot));
        };
        run.w.run({"RB"});
        EXPECT_TRUE(run.sender.ended);
        EXPECT_EQ(run.w.readFile('A', "ONE.TXT"), padToRecords("one"));
        EXPECT_EQ(run.w.readFile('A', "TWO.TXT"), padToRecords("two"));
        const std::string s = afterBanner(run.w);
        EXPECT_TRUE(contains(s, "**  Checksum error  **\r\nONE.TXT ")) << s;
    }
}

TEST(BatchReceive, DiskFullCancelsTheBatchButKeepsThePartialFile) {
    // The file has 50 records but the limit below allows 40, so writing fails after 5120 of 6400
    // bytes.
    const std::string data = deterministicData(128 * 50);
    BatchReceive run{{fcbName("BIG.DAT"), data}, {fcbName("NEXT.DAT"), "next"}};
    {
        // The block limits only the transfer; the limit is lifted before the results are checked.
        FileSizeLimit limit(128 * 40);
        run.w.run({"RB"});
    }
    // The partial file ends on a record boundary and holds exactly the 40 records that fitted.
    EXPECT_EQ(run.w.readFile('A', "BIG.DAT"), data.substr(0, 128 * 40));
    const std::string s = afterBanner(run.w);
    EXPECT_TRUE(contains(s, "++ DISK FULL, SAVING PARTIAL FILE ++\x07\r\n\r\n\n++ RECEIVED FILE CANCELLED ++\r\n\x07"));
    EXPECT_FALSE(contains(s, "UNFINISHED FILE DELETED"));
    EXPECT_GE(run.sender.cancels, 1);
    EXPECT_FALSE(run.w.fileExists('A', "NEXT.DAT"));
}

// Drive B is not mapped: like a read-only file system, no file can be made there.
TEST(BatchReceive, AFileThatCouldNotBeMadeIsNotReportedDeleted) {
    BatchReceive run{{fcbName("X.TXT"), "x"}};
    run.w.run({"RB", "B:"});
    const std::string s = afterBanner(run.w);
    EXPECT_TRUE(contains(s, "++ Directory is perhaps full ++\x07\r\n\r\n\n++ RECEIVED FILE CANCELLED ++\r\n\x07")) << s;
    // The cancel follows a failed open here, so a message about a deleted file would speak of one
    // that never existed.
    EXPECT_FALSE(contains(s, "UNFINISHED FILE DELETED")) << s;
    EXPECT_GE(run.sender.cancels, 1);
}

TEST(BatchReceive, WhatASenderShowsAfterANameIsShownForAFewSecondsAtMost) {
    World w;
    Program& p = prepared(w);
    // 60000 dots at 10 ms each are 600 s without a pause, so waiting for quiet alone would take
    // ten minutes. Staying under 10 s shows that a time limit ends the wait.
    w.remote.sendPaced(std::string(60000, '.'), 10ms);
    showUntilQuiet(p.transfer);
    EXPECT_LT(w.elapsed(), 10s);
    EXPECT_TRUE(contains(w.screen(), "....."));
}

TEST(BatchReceive, CtlXWhileWaitingForANameCancels) {
    World w;
    w.keysAt(5s, "\x18");
    w.run({"RB"});
    const std::string s = afterBanner(w);
    EXPECT_TRUE(contains(s, "Awaiting file name\r\n"));
    EXPECT_TRUE(contains(s, "++ RECEIVED FILE CANCELLED ++"));
    // Requests go out about every two seconds (ninety take 180 s or more), so three NAKs come
    // before the key at 5 s.
    EXPECT_EQ(w.remote.received().substr(0, 3), "\x15\x15\x15");
    // Ctrl-X and the cancel byte share the code 0x18; here it must have gone out to the sender
    // too.
    EXPECT_NE(w.remote.received().find('\x18'), std::string::npos);
}

TEST(BatchReceive, ASenderThatGaveUpIsHeardAtTheNameRequest) {
    World w;
    // Its cancel answers every request.
    w.remote.onReceive([](Remote& r, uint8_t b) {
        if (b == kNak) r.send(kCancelSequence);
    });
    w.run({"RB"});
    EXPECT_TRUE(contains(afterBanner(w), "Awaiting file name\r\n\r\n\n++ RECEIVED FILE CANCELLED ++"))
        << afterBanner(w);
    // The cancel must end the wait after the second request, long before the ninety that an
    // unanswered wait takes.
    EXPECT_EQ(count(w.remote.received(), "\x15"), 2u);
}

TEST(BatchReceive, NoAnswerToNinetyNameRequestsCancels) {
    World w;
    w.run({"RB"});
    // Nothing but NAKs may come before the receiver gives up; what it sends to cancel follows the
    // ninetieth.
    EXPECT_EQ(w.remote.received().substr(0, 90), std::string(90, '\x15'));
    EXPECT_TRUE(contains(afterBanner(w), "++ RECEIVED FILE CANCELLED ++"));
    // Ninety requests at two seconds or more each make at least 180 s of simulated time.
    EXPECT_GE(w.elapsed(), 180s);
}

}  // namespace
}  // namespace vandro::sim
