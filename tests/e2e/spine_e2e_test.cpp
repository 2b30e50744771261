// The program as a new user meets it: banner, prompt, drive and user, DOS, the
// platform options, a locked or missing device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

// With no --line option the program runs on its built-in modem, so the set-up commands are looked
// for on the screen rather than on a pty.
TEST(Spine, BuiltInModemBannerPromptDriveUserAndDos) {
    TempDir dir;
    Vandro v({}, dir.path());
    ASSERT_TRUE(v.expect("VANDRO - (type M for Menu)\r\n"));
    ASSERT_TRUE(v.expect("Generic Version (standard BDOS calls) for IBM-PC\r\n"));
    ASSERT_TRUE(v.expect("ATZ\r"));
    ASSERT_TRUE(v.expect("AT Q0 E0 M1 S7=12 S0=254\r"));
    ASSERT_TRUE(v.expect("A>>COMMAND: "));
    // One entry changes both drive and user: the prompt goes from A to B3, and the starting prompt
    // carries no user number.
    v.type("B: 3\r");
    ASSERT_TRUE(v.expect("B3>>COMMAND: "));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

// The same set-up commands as with the built-in modem, but read from the pty's far end. Searching
// for both as one string also proves that nothing comes between them, while bytes ahead of them
// are tolerated.
TEST(Spine, OnAPtyLineTheModemTextsReachThePeer) {
    TempDir dir;
    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock"}, dir.path());
    const std::string got = line.readUntil("S0=254\r", 10s);
    EXPECT_NE(got.find("ATZ\rAT Q0 E0 M1 S7=12 S0=254\r"), std::string::npos);
    ASSERT_TRUE(v.expect("A>>COMMAND: "));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

TEST(Spine, BadPlatformOptionsGiveUsageAndStatus2) {
    // The first element spells out its type because the loop's list type is deduced from it; the
    // bare braced lists after it could not supply one. The cases are an unknown option, a drive
    // mapping that is refused, and an option lacking its value.
    for (std::vector<std::string> args : {std::vector<std::string>{"--bogus"}, {"--drive", "Z=/tmp"}, {"--line"}}) {
        Vandro v(args);
        EXPECT_EQ(v.waitExit(), 2) << args[0];
        EXPECT_NE(v.screen().find("usage: vandro"), std::string::npos);
    }
}

TEST(Spine, AMissingDeviceOrABrokenPatchGivesOneLineAndStatus1) {
    TempDir dir;
    Vandro missing({"--line", dir.file("no-such-tty")});
    EXPECT_EQ(missing.waitExit(), 1);
    EXPECT_NE(missing.screen().find("vandro: cannot open "), std::string::npos) << missing.screen();
    // The program's name may stand in front of the message only once, even if an inner error text
    // already carries it.
    EXPECT_EQ(missing.screen().find("vandro: vandro:"), std::string::npos) << missing.screen();
    dir.write("short.img", "too short");
    Vandro broken({"--patch", dir.file("short.img")});
    EXPECT_EQ(broken.waitExit(), 1);
    EXPECT_NE(broken.screen().find("image size"), std::string::npos);
}

// A patch image or modem book that is no plain file of a sane size is refused at
// once with one line: never read without end, never waited on, never a crash.
TEST(Spine, LocalFilesThatAreNoPlainFileOrTooLargeAreRefusedWithOneLine) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a-directory").c_str(), 0755), 0);
    // Nobody ever opens this FIFO for writing, so a plain blocking open for reading would wait
    // forever.
    ASSERT_EQ(mkfifo(dir.file("a-fifo").c_str(), 0644), 0);
    // Sparse: a gigabyte on paper that costs no disk.
    ASSERT_EQ(truncate((dir.write("huge", ""), dir.file("huge")).c_str(), off_t{1} << 30), 0);
    for (const char* option : {"--patch", "--modem-book"}) {
        for (const std::string& path :
             {dir.file("a-directory"), dir.file("a-fifo"), std::string("/dev/zero"), dir.file("huge")}) {
            SCOPED_TRACE(std::string(option) + " " + path);
            Vandro v({option, path}, dir.path());
            // The short limit is part of the test: a program that waited on the FIFO or read
            // /dev/zero to its end would not exit within 5 s.
            EXPECT_EQ(v.waitExit(5s), 1);
            const std::string s = v.screen();
            EXPECT_TRUE(s.starts_with("vandro: ")) << s;
            EXPECT_NE(s.find(path), std::string::npos) << s;
            // Together with the prefix check above, a single newline means the refusal is the
            // whole output.
            EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 1) << s;
        }
    }
}

// Both runs leave out --nolock, which the other pty tests here pass. The first must reach its
// prompt before the second starts, so that the device is already held.
TEST(Spine, ALockedDeviceIsRefusedWithTheHoldersPid) {
    TempDir dir;
    LinePty line;
    Vandro first({"--line", line.slaveName()}, dir.path());
    ASSERT_TRUE(first.expect("A>>COMMAND: "));
    Vandro second({"--line", line.slaveName()}, dir.path());
    EXPECT_EQ(second.waitExit(), 1);
    EXPECT_NE(
        second.screen().find("vandro: " + line.slaveName() + " is in use by process " + std::to_string(first.pid())),
        std::string::npos)
        << second.screen();
    EXPECT_EQ(second.screen().find("vandro: vandro:"), std::string::npos) << second.screen();
    // The refused run must not have disturbed the holder, which still takes a command and exits
    // with 0.
    first.type("DOS\r");
    EXPECT_EQ(first.waitExit(), 0);
}

TEST(Spine, SigtermEndsTheProgramWith128PlusTheSignal) {
    TempDir dir;
    Vandro v({}, dir.path());
    ASSERT_TRUE(v.expect("A>>COMMAND: "));
    v.signal(SIGTERM);
    EXPECT_EQ(v.waitExit(), 128 + SIGTERM);
}

TEST(Spine, BreakKeySendsEtxToTheLine) {
    TempDir dir;
    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock"}, dir.path());
    ASSERT_TRUE(v.expect("A>>COMMAND: "));
    line.readFor(200ms);
    // SIGINT plays the break key here. It must send ETX (0x03) down the line without ending the
    // program, which is why DOS still has to give status 0.
    v.signal(SIGINT);
    EXPECT_NE(line.readUntil("\x03", 5s).find('\x03'), std::string::npos);
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

}  // namespace
}  // namespace vandro::e2e
