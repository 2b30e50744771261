// vandro-patch as a user runs it: new, set, phone, fkey, dial-macro and show on real
// files; refusals that leave the file as it was; edits that fail half-way.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "config/config_block.h"
#include "run_tool.h"

namespace vandro::tooltest {
namespace {

// Runs the vandro-patch program as a separate process on image files in a scratch directory and
// judges it by exit status, output and the file it leaves. The fixture makes a new image for each
// test, and patch() adds the program's path in front of the arguments. Status 0 stands for
// success, 1 for a refused or failed request and 2 for a wrong command line. Stored results are
// read back with loadImageFile() or compared byte for byte. Tests that must prepare the child
// process, with a file size limit or an alarm, call runProgram() themselves.
RunResult patch(const std::vector<std::string>& args) {
    std::vector<std::string> argv{patchBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
}

class PatchTool : public ::testing::Test {
protected:
    // Each test starts from an image written by the tool's own new command. After a failed ASSERT
    // in SetUp, gtest skips the test body, so no test runs without its image.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(patchBinary())) << patchBinary() << " is not built";
        const RunResult r = patch({"new", image});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ScratchDir dir;
    // dir has to be declared before image: members are initialised in the order of declaration,
    // and this initialiser calls dir.file().
    const std::string image = dir.file("test.img");
};

TEST_F(PatchTool, RoundTripThroughEveryKindOfField) {
    const std::vector<std::vector<std::string>> edits = {
        {"set",
         image,
         "signOnText",
         "Harbour office\\r\\n",
         "clockSpeed",
         "0x08",
         "crcMode",
         "off",
         "disconnectKey",
         "CTL-K",
         "logonKey",
         "^w",
         "dialMethod",
         "T",
         "functionKeyIntercept",
         "~",
         "clearToEndSequence",
         "\\e[K",
         "transferBufferRecords",
         "128",
         "showHexCounts",
         "on"},
        {"set", image, "logonMessage", "JANE;DOE;A-LONGER-PASSWORD\\r\\n"},
        {"phone", image, "B", "Example BBS", "555-0123"},
        {"fkey", image, "6", "G\\r"},
        {"dial-macro", image, "1", "9,,"},
    };
    // The edits build up in one file. Each run reads what the run before it stored, and the checks
    // below see the sum of them.
    for (const auto& e : edits) {
        const RunResult r = patch(e);
        ASSERT_EQ(r.status, 0) << e[0] << ": " << r.err;
        EXPECT_EQ(r.err, "");
    }
    // What vandro --patch loads.
    const Result<ConfigBlock> loaded = loadImageFile(image);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const ConfigBlock& b = *loaded;
    EXPECT_EQ(b.signOnText(), "Harbour office\r\n");
    EXPECT_EQ(b.clockSpeed(), 8);
    EXPECT_EQ(b.crcMode(), 0);
    EXPECT_EQ(b.disconnectKey(), 0x0B);
    EXPECT_EQ(b.logonKey(), 0x17);
    EXPECT_EQ(b.dialMethod(), 'T');
    EXPECT_EQ(b.functionKeyIntercept(), '~');
    EXPECT_EQ(b.clearToEndSequence(), "\x1B[K");
    EXPECT_EQ(b.transferBufferRecords(), 128);
    EXPECT_EQ(b.showHexCounts(), 0xFF);
    // These 28 bytes are too long for the shipped logon field, which takes 12. The text moves and
    // logonPointer follows it, which show reports below as 0x0209.
    EXPECT_EQ(b.logonText(), "JANE;DOE;A-LONGER-PASSWORD\r\n");
    EXPECT_EQ(b.libraryEntry(1), "B=Example BBS.............555-0123");
    EXPECT_EQ(b.dialMacro(0), "9,,");
    EXPECT_EQ(b.smartModem(), 0xFF);  // untouched fields keep their values

    // What show tells the user.
    const RunResult shown = patch({"show", image});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The figure in (16 of 50) counts stored bytes, 14 characters and \r\n, not the escapes as
    // typed. The lines are searched for in the output, so their indent is not checked here.
    for (const char* line : {
             "0x0106  clockSpeed             8 (0x08)\n",
             "0x010F  crcMode                off (0x00)\n",
             "0x0104  smartModem             on  (0xFF)\n",
             "0x0121  disconnectKey          CTL-K (0x0B)\n",
             "0x0105  dialMethod             'T' (0x54)\n",
             "0x01B7  clearToEndSequence     \"\\e[K\"  (3 of 4)\n",
             "0x01C8  signOnText             \"Harbour office\\r\\n\"  (16 of 50)\n",
             "0x017F  logonPointer           0x0209\n",
             "0x0209  logonMessage           \"JANE;DOE;A-LONGER-PASSWORD\\r\\n\"",
             "0x0A50  1 (<)                  \"9,,\"\n",
             "0x0A81  transferBufferRecords  128 (0x80)\n",
             "0x0AA4  B                      B=Example BBS.............555-0123\n",
             "0x0F4B  functionKeyIntercept   '~' (0x7E)\n",
             "0x0F89  6                      \"G\\r\"\n",
         })
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\n" << shown.out;

    // The whole output is compared, which pins the indent and shows that nothing but the one field
    // is printed. The lower-case name is found too, and printed in the table's spelling.
    const RunResult one = patch({"show", image, "disconnectkey"});
    EXPECT_EQ(one.out, "  0x0121  disconnectKey          CTL-K (0x0B)\n");
    EXPECT_EQ(patch({"check", image}).status, 0);
}

// Every refusal exits with 1, names the field, and leaves the file byte for byte.
TEST_F(PatchTool, RefusedEditsLeaveTheFileAlone) {
    // With entry A changed first, the file differs from a new image, so a refusal that put the
    // shipped contents back would be noticed.
    ASSERT_EQ(patch({"phone", image, "A", "Before", "555-0000"}).status, 0);
    const std::string before = readFile(image);
    struct Case {
        std::vector<std::string> args;
        const char* field;
    } cases[] = {
        {{"set", image, "signOnText", std::string(51, 'x')}, "signOnText"},
        {{"set", image, "clearScreenSequence", "\\e[2J"}, "clearScreenSequence"},
        {{"set", image, "transferBufferRecords", "0"}, "transferBufferRecords"},
        {{"set", image, "transferBufferRecords", "129"}, "transferBufferRecords"},
        {{"set", image, "breakKey", "Q"}, "breakKey"},
        {{"set", image, "noSuchField", "1"}, "noSuchField"},
        // A sound first change does not get stored when a later one is refused.
        {{"set", image, "clockSpeed", "1", "modemSpeedIndex", "12"}, "modemSpeedIndex"},
        {{"phone", image, "A", "Dollar$ Board", "555-0100"}, "PhoneLibrary"},
        {{"phone", image, "A", "Long Name Of A Board", "1-555-555-0100"}, "PhoneLibrary"},
        {{"fkey", image, "2", "XMODEM\\x00S"}, "FunctionKeyTable"},
        {{"fkey", image, "2", "XMODEM\\x03S"}, "FunctionKeyTable"},
        {{"fkey", image, "2", std::string(300, 'x')}, "FunctionKeyTable"},
        {{"dial-macro", image, "1", "9$"}, "DialMacros"},
        {{"dial-macro", image, "2", std::string(24, ',')}, "DialMacros"},
    };
    for (const Case& c : cases) {
        const RunResult r = patch(c.args);
        EXPECT_EQ(r.status, 1) << c.field << ": " << r.err;
        EXPECT_NE(r.err.find(c.field), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
        // ASSERT, because the cases share one file: once it has changed, the comparison would fail
        // for the later cases as well.
        ASSERT_EQ(readFile(image), before) << c.field;
    }
    // A default-built iterator marks the end, so the distance is the number of directory entries,
    // and 1 means the image alone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left over
}

TEST_F(PatchTool, ShowAndCheckReportAnImageVandroWouldRefuse) {
    std::string bytes = readFile(image);
    // The file's first byte belongs to address 0x100. Entry A starts at 0x0A82, so the index is
    // 0x982 + 5 = 0x987, the fourth character of the name after 'A' and '='.
    bytes[0x0A82 - 0x100 + 5] = '$';
    writeFile(image, bytes);
    const RunResult shown = patch({"show", image});
    EXPECT_EQ(shown.status, 1);
    EXPECT_NE(shown.out.find("Phone library"), std::string::npos);  // listed all the same
    EXPECT_NE(shown.err.find("PhoneLibrary: entry A holds '$'"), std::string::npos) << shown.err;
    EXPECT_EQ(patch({"check", image}).status, 1);
    // An edit that repairs the fault is accepted.
    EXPECT_EQ(patch({"phone", image, "A", "Repaired", "555-0100"}).status, 0);
    EXPECT_EQ(patch({"check", image}).status, 0);

    // bytes still holds the '$', so the cut file has two faults, and the message must give the
    // length. The refused edit must not fill the file up either.
    writeFile(image, bytes.substr(0, 4047));
    const RunResult shortFile = patch({"set", image, "clockSpeed", "1"});
    EXPECT_EQ(shortFile.status, 1);
    EXPECT_NE(shortFile.err.find("4047 bytes"), std::string::npos) << shortFile.err;
    EXPECT_EQ(readFile(image).size(), 4047u);
}

TEST_F(PatchTool, NewKeepsAnExistingFileUnlessForced) {
    ASSERT_EQ(patch({"set", image, "clockSpeed", "1"}).status, 0);
    const RunResult again = patch({"new", image});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("--force"), std::string::npos);
    const Result<ConfigBlock> loaded = loadImageFile(image);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const ConfigBlock& b = *loaded;
    EXPECT_EQ(b.clockSpeed(), 1);
    ASSERT_EQ(patch({"new", "--force", image}).status, 0);
    const ConfigBlock shipped;
    // The file is the block's bytes and nothing else, with no header or trailer.
    EXPECT_TRUE(readFile(image) == std::string(shipped.bytes().begin(), shipped.bytes().end()));
}

TEST_F(PatchTool, ReplacedFileKeepsItsModeAndALinkKeepsPointing) {
    ASSERT_EQ(::chmod(image.c_str(), 0640), 0);
    ASSERT_EQ(patch({"set", image, "clockSpeed", "3"}).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // The mask drops the file type bits. An edit goes through a temporary file, so the old mode
    // has to be carried over to it or the image would change its permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string link = dir.file("link.img");
    std::filesystem::create_symlink(image, link);
    // Renaming a new file onto link.img would replace the link itself. The tool has to follow the
    // link and replace its target, which is why the result is read through image afterwards.
    ASSERT_EQ(patch({"set", link, "clockSpeed", "4"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    const Result<ConfigBlock> loaded = loadImageFile(image);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const ConfigBlock& b = *loaded;
    EXPECT_EQ(b.clockSpeed(), 4);
}

// A write that fails part-way (here: the file size limit stops it after 1,000 bytes)
// must leave the old image whole and no temporary file behind.
TEST_F(PatchTool, AWriteThatFailsHalfWayLeavesTheOldImage) {
    const std::string before = readFile(image);
    const RunResult r = runProgram({patchBinary(), "set", image, "clockSpeed", "1"}, [] {
        // By default SIGXFSZ ends the process. An ignored signal stays ignored across the exec, so
        // the write fails with an error instead and the tool can clean up and report it.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(image), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(PatchTool, AnImageThatCannotBeReplacedIsReported) {
    const std::string sub = dir.file("sub");
    std::filesystem::create_directory(sub);
    const std::string inner = sub + "/inner.img";
    ASSERT_EQ(patch({"new", inner}).status, 0);
    const std::string before = readFile(inner);
    // A directory that may not be written cannot take the temporary file. (The
    // superuser writes anyway; then the edit simply succeeds.)
    ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
    // The result is kept in r so that the mode can be put back before anything is checked. While
    // the directory is 0555, an ordinary user cannot remove its contents.
    const RunResult r = patch({"set", inner, "clockSpeed", "2"});
    ::chmod(sub.c_str(), 0755);
    if (::geteuid() != 0) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("temporary"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(inner), before);
    }
    // A directory where the image should be is never replaced.
    const RunResult notFile = patch({"set", sub, "clockSpeed", "2"});
    EXPECT_EQ(notFile.status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(sub));
}

// A FIFO where the image should be is refused at once: opening it to read would wait
// for a writer that never comes.
TEST_F(PatchTool, AFifoIsRefusedWithoutWaitingForAWriter) {
    const std::string fifo = dir.file("fifo.img");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // --force lets new replace an existing image, but not something that is no regular file. The
    // last case and the S_ISFIFO check at the end hold the tool to that.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"show", fifo},
                                                                                      {"check", fifo},
                                                                                      {"set", fifo, "clockSpeed", "2"},
                                                                                      {"new", fifo},
                                                                                      {"new", "--force", fifo}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        // patch() has no parameter for code to run in the child, so the command line is put
        // together here.
        std::vector<std::string> argv{patchBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        // The alarm outlives the exec: a run that waits on the FIFO ends by SIGALRM.
        const RunResult r = runProgram(argv, [] { ::alarm(10); });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(fifo), std::string::npos) << r.err;
    }
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(PatchTool, UsageHelpAndVersion) {
    const RunResult help = patch({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: vandro-patch new"), std::string::npos);
    EXPECT_EQ(patch({"-h"}).status, 0);
    const RunResult version = patch({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vandro-patch ", 0), 0u);
    // The cases are no command at all, an unknown command, a field without its value, show without
    // a file, and phone without a number.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {}, {"frobnicate", image}, {"set", image, "clockSpeed"}, {"show"}, {"phone", image, "A", "x"}}) {
        const RunResult r = patch(bad);
        // The first case is an empty vector, for which bad[0] would be undefined.
        EXPECT_EQ(r.status, 2) << (bad.empty() ? "" : bad[0]);
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
}

}  // namespace
}  // namespace vandro::tooltest
