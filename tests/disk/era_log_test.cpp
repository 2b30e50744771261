// ERA and LOG.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "disk/disk_commands.h"
#include "sim/prompt_text.h"
#include "sim/sim_world.h"

namespace vandro::sim {
namespace {

// Plays ERA and LOG command lines into a simulated session and checks the screen text, the files
// left on the drives, and the current drive and user. A test sets up files and state in a World
// and queues its keystrokes, then run() plays the session, so setup has to come first; one test
// instead calls eraCommand directly, to look at memory that the screen does not show. The helper
// here builds the expected exchange: echoed line, blank line, output, line end, next prompt.
// Callers pass their own prompt when the drive, user or capture state changes it.
std::string commandShows(const std::string& typed, const std::string& output, const std::string& prompt = kPrompt) {
    return typed + "\r\n\r\n" + output + "\r\n" + prompt;
}

TEST(Era, APatternErasesEveryMatchWithOneMessage) {
    World w;
    // BAK without a type is the near miss: its name is BAK and its type is blank, so *.BAK must
    // leave it.
    for (const char* name : {"ONE.BAK", "TWO.BAK", "KEEP.TXT", "BAK"}) w.writeFile('A', name, "x");
    w.keys("ERA *.BAK\r");
    w.run();
    EXPECT_EQ(afterFirstPrompt(w), commandShows("ERA *.BAK", "File erased\r\n"));
    EXPECT_FALSE(w.fileExists('A', "ONE.BAK"));
    EXPECT_FALSE(w.fileExists('A', "TWO.BAK"));
    EXPECT_TRUE(w.fileExists('A', "KEEP.TXT"));
    EXPECT_TRUE(w.fileExists('A', "BAK"));
}

TEST(Era, NamesDrivesAndRefusals) {
    // Both drives hold FOO.TXT, so the two flags show which copy went. A blank type is no
    // wildcard: ERA FOO misses FOO.TXT. A line without a name, such as ERA B: or ERA .TXT, is an
    // invalid command and not a search that finds nothing.
    struct Case {
        const char* typed;
        const char* output;
        bool aGone, bGone;
    } cases[] = {
        {"ERA FOO.TXT", "File erased\r\n", true, false},
        {"era foo.txt", "File erased\r\n", true, false},
        {"ERA B:FOO.TXT", "File erased\r\n", false, true},
        {"ERA B:F?O.*", "File erased\r\n", false, true},
        {"ERA FOO", "++ File not found ++\r\n\x07", false, false},
        {"ERA C:FOO.TXT", "++ File not found ++\r\n\x07", false, false},
        {"ERA X/FOO.TXT", "++ File not found ++\r\n\x07", false, false},
        {"ERA ../FOO.TXT", "++ Invalid command ++\r\n\x07", false, false},
        {"ERA", "++ Invalid command ++\r\n\x07", false, false},
        {"ERA B:", "++ Invalid command ++\r\n\x07", false, false},
        {"ERA .TXT", "++ Invalid command ++\r\n\x07", false, false},
    };
    for (const Case& c : cases) {
        World w;
        w.writeFile('A', "FOO.TXT", "a");
        w.writeFile('B', "FOO.TXT", "b");
        w.keys(std::string(c.typed) + "\r");
        w.run();
        std::string typed = c.typed;
        // The screen echoes the line in upper case, so "era foo.txt" is expected back as "ERA
        // FOO.TXT".
        for (char& ch : typed) ch = static_cast<char>(toupper(ch));
        EXPECT_EQ(afterFirstPrompt(w), commandShows(typed, c.output)) << c.typed;
        EXPECT_EQ(!w.fileExists('A', "FOO.TXT"), c.aGone) << c.typed;
        EXPECT_EQ(!w.fileExists('B', "FOO.TXT"), c.bGone) << c.typed;
    }
}

TEST(Era, AReadOnlyMatchIsNotReportedAsErased) {
    World w;
    w.writeFile('A', "KEPT.TXT", "x");
    w.writeFile('A', "GOES.TXT", "x");
    // POSIX lets a file be unlinked if its directory is writable, whatever the file's own mode, so
    // the refusal has to come from a check of that mode. The other match is still erased.
    chmod((w.drivePath('A') + "/KEPT.TXT").c_str(), 0444);
    w.keys("ERA *.TXT\r");
    w.run();
    EXPECT_EQ(afterFirstPrompt(w), commandShows("ERA *.TXT", "++ Not all files erased ++\r\n\x07"));
    EXPECT_TRUE(w.fileExists('A', "KEPT.TXT"));
    EXPECT_FALSE(w.fileExists('A', "GOES.TXT"));
}

TEST(Era, WorksWhileACaptureFileIsOpen) {
    World w;
    w.writeFile('A', "OLD.TXT", "x");
    // Only the flag is set here; no capture file has been named. The flag alone must not block
    // ERA, though it does block LOG.
    w.program().capture.captureFileOpen = 0xFF;
    w.keys("ERA OLD.TXT\r");
    w.run();
    EXPECT_NE(w.screen().find("ERA OLD.TXT\r\n\r\nFile erased\r\n"), std::string::npos);
    EXPECT_FALSE(w.fileExists('A', "OLD.TXT"));
}

// Erasing the open capture file would lose the text: its next write finds the file
// gone. A pattern that may name it is refused as LOG is; other names go as before.
TEST(Era, IsRefusedForTheOpenCaptureFile) {
    using namespace std::chrono_literals;
    const std::string refused =
        "++      Terminal mode file open      ++\r\n"
        "++ Use WRT or DEL before ERA command ++\r\n\r\n\x07";
    // The exact name, a pattern for everything, and a drive prefix with a question mark all cover
    // CAP.TXT. Refusal is for the whole command: OTHER.TXT survives *.* too.
    for (const char* typed : {"ERA CAP.TXT", "ERA *.*", "ERA A:C?P.TXT"}) {
        SCOPED_TRACE(typed);
        World w;
        w.writeFile('A', "OTHER.TXT", "x");
        // The text arrives at 2s, between copying on at 1s and the return to the prompt at 3s, so
        // it is in the capture when ERA is typed.
        w.remote.send("kept text\r\n", 2s);
        w.keysAt(1s, "\x19");  // copying on
        w.keysAt(3s, "\x05");  // back to the prompt
        w.keysAfter("A>>COMMAND: ", std::string(typed) + "\r");
        // WRT after the refusal puts the captured text on disk, where it can be compared.
        w.keysAfter(refused, "WRT\r");
        w.run({"T", "CAP.TXT"});
        EXPECT_NE(w.screen().find(std::string(typed) + "\r\n\r\n" + refused), std::string::npos) << w.screen();
        const auto file = w.readFile('A', "CAP.TXT");
        ASSERT_TRUE(file.has_value());
        // "kept text" and its CR LF make 11 bytes; whatever follows them in the file is not
        // compared.
        EXPECT_EQ(file->substr(0, 11), "kept text\r\n");
        EXPECT_TRUE(w.fileExists('A', "OTHER.TXT"));
    }
    World other;
    other.writeFile('A', "OTHER.TXT", "x");
    other.keysAt(1s, "\x05");
    other.keysAfter("A>>COMMAND: ", "ERA OTHER.TXT\r");
    other.run({"T", "CAP.TXT"});
    EXPECT_FALSE(other.fileExists('A', "OTHER.TXT"));
    EXPECT_TRUE(other.fileExists('A', "CAP.TXT"));
}

// The search's entry must not land in whatever the record buffer was left at.
TEST(Era, TheSearchLeavesTheRecordBufferAlone) {
    World w;
    w.writeFile('A', "GONE.TXT", "x");
    Program& p = w.program();
    // The fill value is a marker: with the DTA pointing at this buffer, a search entry stored
    // through it would overwrite some of the 0x5A bytes.
    std::fill(p.transfer.buffer.begin(), p.transfer.buffer.end(), 0x5A);
    p.bdos.setDta(p.transfer.buffer.data());
    const std::string line = "ERA GONE.TXT";
    p.work.commandBuffer.count() = static_cast<uint8_t>(line.size());
    // No prompt reads a line here, so the test fills the command buffer itself, with blanks after
    // the text up to 128.
    for (size_t i = 0; i < 128; ++i) p.work.commandBuffer.text()[i] = i < line.size() ? line[i] : ' ';
    EXPECT_EQ(eraCommand(p.disks), Next::showPrompt());
    EXPECT_TRUE(std::all_of(p.transfer.buffer.begin(), p.transfer.buffer.end(), [](uint8_t b) { return b == 0x5A; }));
    // ERA may move the DTA for its search but must put it back.
    EXPECT_EQ(p.bdos.dta(), p.transfer.buffer.data());
    EXPECT_FALSE(w.fileExists('A', "GONE.TXT"));
    EXPECT_EQ(w.screen(), "File erased\r\n");
}

TEST(Log, SelectsTheDriveAndKeepsTheUser) {
    // The drive letter is read from the fifth place. A digit after it is accepted but does not
    // change the user: LOG C5: ends at C3, not C5.
    struct Case {
        const char* typed;  // after "B: 3" made drive B, user 3 current
        const char* output;
        const char* prompt;
    } cases[] = {
        {"LOG A:", "", "A3>>COMMAND: "},
        {"LOG A0:", "", "A3>>COMMAND: "},
        {"LOG C5:", "", "C3>>COMMAND: "},
        {"LOG", "", "B3>>COMMAND: "},
        {"LOG  A:", "", "B3>>COMMAND: "},  // a blank in the fifth place: the current drive
        {"log a", "", "A3>>COMMAND: "},
        {"LOG Q:", "++ Invalid command ++\r\n\x07", "B3>>COMMAND: "},
        {"LOG 1:", "++ Invalid command ++\r\n\x07", "B3>>COMMAND: "},
        {"LOGA:", "++ Invalid command ++\r\n\x07", "B3>>COMMAND: "},
    };
    for (const Case& c : cases) {
        World w;
        w.drivePath('B');
        w.keys(std::string("B: 3\r") + c.typed + "\r");
        w.run();
        std::string typed = c.typed;
        for (char& ch : typed) ch = static_cast<char>(toupper(ch));
        const std::string s = w.screen();
        const std::string from = "B3>>COMMAND: ";
        // The first B3 prompt is the one that follows the setup command, even in cases that end at
        // B3 again. Without the assertion below, a missing prompt would make the offset wrap round
        // and compare unrelated text.
        const size_t at = s.find(from);
        ASSERT_NE(at, std::string::npos) << c.typed;
        EXPECT_EQ(s.substr(at + from.size()), commandShows(typed, c.output, c.prompt)) << c.typed;
    }
}

TEST(Log, B5SelectsBAndLeavesTheUserAlone) {
    World w;
    w.drivePath('B');
    w.keys("LOG B5:\r");
    w.run();
    EXPECT_EQ(afterFirstPrompt(w), commandShows("LOG B5:", "", "B>>COMMAND: "));
    EXPECT_EQ(w.program().bdos.currentDisk(), 1);
    // 0xFF asks for the current user without setting one. User 0 has no digit in the prompt, hence
    // B>> above.
    EXPECT_EQ(w.program().bdos.getSetUser(0xFF), 0);
}

TEST(Log, IsRefusedWhileACaptureFileIsOpen) {
    World w;
    w.drivePath('B');
    w.program().capture.captureFileOpen = 0xFF;
    w.program().capture.captureLength = 10;
    w.keys("LOG B:\r");
    w.run();
    // With the capture open, this line comes ahead of the prompt, so it is passed as part of the
    // prompt.
    const std::string free = "16176 Bytes of buffer free\r\n\n";
    EXPECT_EQ(afterFirstPrompt(w), commandShows("LOG B:",
                                                "++      Terminal mode file open      ++\r\n"
                                                "++ Use WRT or DEL before LOG command ++\r\n\r\n\x07",
                                                free + kPrompt));
    // Disk 0 is A: the refused LOG has not selected B.
    EXPECT_EQ(w.program().bdos.currentDisk(), 0);
}

}  // namespace
}  // namespace vandro::sim
