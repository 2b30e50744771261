// The capture file in the simulated world: opening it, copying on and off, the
// full-buffer flush with XOFF, drain, write, replay and XON, WRT, DEL, the empty
// file and the full disk; and the printer buffer.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "files/failing_disk.h"
#include "sim/file_size_limit.h"
#include "terminal/capture.h"
#include "terminal/terminal_fixture.h"

namespace vandro::sim {
namespace {

// The captured length at which the buffer is flushed. It is not a multiple of the 128-byte record:
// 126 records take 16128 bytes and 58 stay behind, a remainder that many expectations below depend
// on.
constexpr int kLimit = 16186;
// Ctrl-Y turns copying on, Ctrl-R turns it off and Ctrl-E leaves terminal mode for the command
// prompt.
const std::string kStart = "\x19", kStop = "\x12", kLeave = "\x05";
const std::string kAvailable = "\r\n** Memory buffer available **\r\n";
const std::string kOpen = "\r\n** Memory buffer open **\r\n\n;";
const std::string kClosed = "\r\n** Memory buffer closed **\r\n\n";
const std::string kStillOpen = "\r\n** File still open, use DEL, DIR, WRT, E, L or T ** \r\n\x07";

// Printable lines "00000 ...\r\n" of 32 bytes: no byte the filter or the drain drops.
std::string text(size_t length, size_t from = 0) {
    std::string s;
    for (size_t line = from / 32;; ++line) {
        char head[8];
        std::snprintf(head, sizeof head, "%05zu", line % 100000);
        std::string l = std::string(head) + " capture text for the buffer\r\n";
        // Number and words make 35 bytes, so the cut to 32 takes the CR LF off and the next two
        // lines put it back at the end.
        l.resize(32);
        l[30] = '\r';
        l[31] = '\n';
        s += l;
        if (s.size() >= length + from % 32) break;
    }
    return s.substr(from % 32, length);
}

// The file WRT leaves for `data`: whole records, and Ctrl-Z from the end of the text
// to the end of the last record (never text of an earlier fill of the buffer).
void expectFileHolds(World& w, const std::string& name, const std::string& data) {
    const auto file = w.readFile('A', name);
    ASSERT_TRUE(file.has_value()) << name;
    ASSERT_EQ(file->size() % 128, 0u);
    // The extra 1 makes room for at least one Ctrl-Z: 127 bytes of text fit one record, while 128
    // need a second that holds nothing but Ctrl-Z. Files expected to be empty therefore can't be
    // checked with this helper.
    ASSERT_EQ(file->size(), (data.size() + 1 + 127) / 128 * 128);
    EXPECT_EQ(file->substr(0, data.size()), data);
    EXPECT_EQ(file->substr(data.size()), std::string(file->size() - data.size(), '\x1A'));
}

// Opening the file does not start the copying. The remote's line is shown without a ';' and the
// free count is still the full 16186.
TEST(OpenCapture, MakesTheFileWithCopyingOff) {
    World w;
    w.remote.send("not copied\r\n", 1s);
    w.keysAt(2s, kLeave);
    w.run({"T", "CAP.TXT"});
    EXPECT_EQ(afterBanner(w),
              kAvailable + "not copied\r\n" + kLeft + kStillOpen + "\r\n16186 Bytes of buffer free\r\n\nA>>COMMAND: ");
    EXPECT_TRUE(w.fileExists('A', "CAP.TXT"));
    EXPECT_EQ(w.program().capture.captureLength, 0);
}

TEST(OpenCapture, AnExistingFileIsErasedOnlyWhenTheUserSaysY) {
    World keep;
    keep.writeFile('A', "CAP.TXT", "old");
    keep.keysAfter("(Y/N): ", "n");
    keep.run({"T", "CAP.TXT"});
    // The typed n is echoed as a capital N, and the program goes back to the prompt without
    // opening a file.
    EXPECT_EQ(afterBanner(keep), "File exists - erase?  (Y/N): \x07N" + std::string(kPrompt));
    EXPECT_EQ(keep.readFile('A', "CAP.TXT"), "old");
    EXPECT_EQ(keep.program().capture.captureFileOpen, 0);

    World erase;
    erase.writeFile('A', "CAP.TXT", "old");
    erase.keysAfter("(Y/N): ", "y");
    erase.run({"T", "CAP.TXT"});
    EXPECT_EQ(afterBanner(erase), "File exists - erase?  (Y/N): \x07Y\r\n" + kAvailable);
    // Nothing was captured or saved here, so the empty content shows that the old text goes as
    // soon as the file is opened.
    EXPECT_EQ(erase.readFile('A', "CAP.TXT"), "");
}

TEST(OpenCapture, RefusesWildcards) {
    World w;
    w.run({"T", "*.TXT"});
    EXPECT_EQ(afterBanner(w), "++ NO WILDCARDS ALLOWED FOR TEXT FILES ++\r\n\x07" + std::string(kPrompt));
}

TEST(OpenCapture, ANameGivenWhileAFileIsOpenIsIgnored) {
    World w;
    w.keys(kStart + kLeave);
    w.keysAfter("COMMAND: ", "T OTHER.TXT\r");
    w.run({"T", "CAP.TXT"});
    // Copying was on when terminal mode was left, so the return announces an open buffer rather
    // than an available one, and the file from the command line stays in use.
    EXPECT_TRUE(afterBanner(w).ends_with("T OTHER.TXT\r\n\r\n" + kOpen));
    EXPECT_FALSE(w.fileExists('A', "OTHER.TXT"));
}

TEST(CopyingOnAndOff, MarksCopiedLinesAndKeepsOnlyWhatWasCopied) {
    World w;
    w.keys(kStart);
    w.remote.sendAt(1s, "ab\r\ncd");
    w.keysAt(2s, kStop);
    w.remote.sendAt(3s, "lost\r\n");
    w.keysAt(4s, kStart);
    w.remote.sendAt(5s, "ef");
    w.keysAt(6s, kLeave);
    w.keysAfter("COMMAND: ", "WRT\r");
    w.run({"T", "CAP.TXT"});
    EXPECT_EQ(after(afterBanner(w), kAvailable),
              kOpen + "ab\r\n\r;cd" + kClosed + "lost\r\n" + kOpen + "ef" + kLeft + kStillOpen +
                  "\r\n16178 Bytes of buffer free\r\n\nA>>COMMAND: WRT\r\n\r\n" + kPrompt);
    expectFileHolds(w, "CAP.TXT", "ab\r\ncdef");
    EXPECT_EQ(w.program().capture.captureFileOpen, 0);
}

TEST(CopyingOnAndOff, LModeCopiesTypedKeysToo) {
    World w;
    w.keys(kStart + "hi\r");
    w.keysAt(1s, kLeave);
    w.keysAfter("COMMAND: ", "WRT\r");
    w.run({"L", "CAP.TXT"});
    // The Return key sends a CR alone, but the capture gets CR LF.
    expectFileHolds(w, "CAP.TXT", "hi\r\n");
}

TEST(CopyingOnAndOff, LeavingAndComingBackKeepsTheFileAndTheBuffer) {
    World w;
    w.keys(kStart);
    w.remote.sendAt(1s, "one ");
    w.keysAt(2s, kLeave);
    // The three commands answer three successive prompts. DIR in between must disturb neither the
    // open file nor the buffer, and E goes back to terminal mode without naming the file again.
    w.keysAfter("COMMAND: ", "DIR\r");
    w.keysAfter("COMMAND: ", "E\r");
    w.remote.sendAt(10s, "two");
    w.keysAt(11s, kLeave);
    w.keysAfter("COMMAND: ", "WRT\r");
    w.run({"T", "CAP.TXT"});
    EXPECT_TRUE(after(afterBanner(w), "E\r\n\r\n").starts_with(kOpen + "two"));
    expectFileHolds(w, "CAP.TXT", "one two");
}

// Together with the tests at exactly kLimit this pins the threshold: 16185 bytes cause no XOFF and
// no write, and the next byte causes both.
TEST(Flush, AtOneByteShortOfTheLimitNothingIsWritten) {
    World w;
    w.keys(kStart);
    w.remote.sendAt(1s, text(kLimit - 1));
    w.run({"T", "CAP.TXT"});
    EXPECT_EQ(w.remote.received(), "");
    EXPECT_EQ(w.readFile('A', "CAP.TXT"), "");
    EXPECT_EQ(w.program().capture.captureLength, kLimit - 1);
}

// The remote sends the limit's worth at once and goes on with `more` at 20 ms a
// byte: after the XOFF those bytes are drained, written after the full records and
// the rest of the buffer, and replayed on the screen.
struct FlushRun {
    World w;
    std::string sent;
    Micros xoffAt{}, xonAt{};

    // Give either a count, to continue the numbered text, or the very bytes in moreText, which
    // then take the place of the count.
    explicit FlushRun(size_t more, const std::string& moreText = "") {
        w.keys(kStart);
        sent = text(kLimit);
        const std::string tail = moreText.empty() ? text(more, kLimit) : moreText;
        w.remote.sendAt(1s, sent);
        // Pacing starts at the same second as the burst, so the first of these bytes arrives at 1s
        // and number n at 1s + (n - 1) * 20ms, while the program is already draining.
        w.remote.sendPaced(tail, 20ms, 1s);
        sent += tail;
        // The callback keeps a pointer to this object, so a FlushRun has to stay where it was made
        // while its World runs. The times recorded are those of the latest XOFF and XON.
        w.remote.onReceive([this](Remote& r, uint8_t b) {
            if (b == 0x13) xoffAt = r.now();
            if (b == 0x11) xonAt = r.now();
        });
    }
};

TEST(Flush, TheLimitSendsXoffDrainsWritesReplaysAndSendsXon) {
    FlushRun f(40);
    f.w.keysAt(10s, kLeave);
    f.w.keysAfter("COMMAND: ", "WRT\r");
    f.w.run({"T", "CAP.TXT"});
    EXPECT_EQ(f.w.remote.received(), "\x13\x11");
    // The drain lasts while the bytes come and one short time-out after the last.
    EXPECT_EQ(f.xoffAt, 1s);
    // The last of the 40 bytes comes at 1780ms and the 100ms time-out follows, so XON is due at
    // 1880ms.
    EXPECT_EQ(f.xonAt, 1s + 39 * 20ms + 100ms);
    expectFileHolds(f.w, "CAP.TXT", f.sent);
    // The drained bytes are on the screen once, after the flush, with ';' after LF.
    const std::string screen = afterBanner(f.w);
    const std::string tail = f.sent.substr(kLimit);
    // These 40 bytes are the last 6 of one line, a whole line and 2 of the next, so two marks are
    // added. Unlike live copying, the replay puts no CR before the ';'.
    std::string replayed;
    for (char c : tail) {
        replayed += c;
        if (c == '\n') replayed += ';';
    }
    // One occurrence means that the drained bytes were not also shown while they came in.
    EXPECT_EQ(count(screen, replayed), 1u);
    EXPECT_TRUE(screen.ends_with(replayed + kLeft + kStillOpen +
                                 "\r\n16088 Bytes of buffer free\r\n\nA>>COMMAND: WRT\r\n\r\n" + kPrompt));
}

TEST(Flush, TheRecordsGoToTheFileAtOnceAndThePartialRecordStaysAhead) {
    FlushRun f(0);
    f.w.run({"T", "CAP.TXT"});
    const auto file = f.w.readFile('A', "CAP.TXT");
    ASSERT_TRUE(file.has_value());
    // The file is read without WRT, so the 126 records must be there from the flush itself, with
    // no Ctrl-Z after them.
    EXPECT_EQ(*file, f.sent.substr(0, 126 * 128));
    EXPECT_EQ(f.w.program().capture.captureLength, kLimit - 126 * 128);
    EXPECT_EQ(f.w.program().capture.captureFlushed, 1);
}

TEST(Flush, TheDrainDropsLateControlCharactersAndStopsAt128) {
    std::string late = "\x0E\x1F";
    late += std::string(140, 'x');
    FlushRun f(0, late);
    f.w.keysAt(10s, kLeave);
    f.w.keysAfter("COMMAND: ", "WRT\r");
    f.w.run({"T", "CAP.TXT"});
    // 128 x are drained; the other 12 come after the XON through the filter, and
    // the two control characters are dropped by both.
    std::string expected = f.sent.substr(0, kLimit) + std::string(140, 'x');
    expectFileHolds(f.w, "CAP.TXT", expected);
}

TEST(Flush, TwoFlushesKeepEveryByteInOrder) {
    World w;
    w.keys(kStart);
    const std::string data = text(3 * kLimit + 1000);
    w.remote.sendAt(1s, data);
    w.keysAt(20s, kLeave);
    w.keysAfter("COMMAND: ", "WRT\r");
    w.run({"T", "CAP.TXT"});
    // Three flushes take place, each with its own XOFF and XON. Each writes 16128 bytes, 48384
    // together, and the 1174 left of the 49558 are too few for a fourth.
    EXPECT_EQ(count(w.remote.received(), "\x13\x11"), 3u);
    expectFileHolds(w, "CAP.TXT", data);
}

TEST(Wrt, OneCapturedByteMakesOneRecord) {
    World w;
    w.keys(kStart);
    w.remote.sendAt(1s, "x");
    w.keysAt(2s, kLeave);
    w.keysAfter("COMMAND: ", "WRT\r");
    w.run({"T", "CAP.TXT"});
    const auto file = w.readFile('A', "CAP.TXT");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, "x" + std::string(127, '\x1A'));
    // No flush happened on the way, and WRT leaves the buffer empty with copying off.
    EXPECT_EQ(w.program().capture.captureFlushed, 0);
    EXPECT_EQ(w.program().capture.captureLength, 0);
    EXPECT_EQ(w.program().capture.captureActive, 0);
}

TEST(Wrt, AfterAFlushWritesWhatTheFlushLeftAndTheEndMark) {
    FlushRun f(0);
    f.w.keysAt(10s, kLeave);
    f.w.keysAfter("COMMAND: ", "WRT\r");
    f.w.run({"T", "CAP.TXT"});
    expectFileHolds(f.w, "CAP.TXT", f.sent);
    // The flush wrote 126 records; the remaining 58 bytes and 70 Ctrl-Z make the 127th.
    EXPECT_EQ(f.w.readFile('A', "CAP.TXT")->size(), 127u * 128);
}

// The saved capture lasts: its data and its directory entry are synced when it is
// closed, by WRT as by the exit; the flushes before stay as they were.
TEST(Wrt, TheSavedFileAndItsNameAreSyncedAtTheClose) {
    for (const std::string command : {"WRT", "DOS"}) {
        SCOPED_TRACE(command);
        // No failure is asked of the disk here; it only counts the calls.
        test::FailingDisk disk;
        World w;
        w.keys(kStart);
        w.remote.sendAt(1s, "x");
        w.keysAt(2s, kLeave);
        w.keysAfter("COMMAND: ", command + "\r");
        w.run({"T", "CAP.TXT"});
        EXPECT_EQ(w.readFile('A', "CAP.TXT")->substr(0, 2), "x\x1A");
        // Exactly one of each is expected for the whole run, so a sync added at the opening would
        // fail this as well as one missing at the close.
        EXPECT_EQ(disk.calls(bdos::DiskCall::syncFile), 1);
        EXPECT_EQ(disk.calls(bdos::DiskCall::syncDirectory), 1);
    }
}

TEST(Wrt, WithoutAnOpenFileSaysSo) {
    for (const std::string command : {"WRT", "DEL"}) {
        World w;
        w.keys(kLeave);
        w.keysAfter("COMMAND: ", command + "\r");
        w.run({"T"});
        EXPECT_TRUE(afterBanner(w).ends_with(command + "\r\n\r\n++ No File Open ++\r\n\x07" + kPrompt)) << command;
    }
}

TEST(Wrt, NothingCapturedErasesTheFileAndGoesOnInTerminalMode) {
    World w;
    w.keys(kLeave);
    w.keysAfter("COMMAND: ", "WRT\r");
    w.keysAfter("erasing file ++\r\n\x07", "x");
    w.run({"T", "CAP.TXT"});
    EXPECT_FALSE(w.fileExists('A', "CAP.TXT"));
    EXPECT_TRUE(afterBanner(w).ends_with("WRT\r\n\r\n++ Nothing to save, erasing file ++\r\n\x07"));
    // The key typed after the message reaches the remote, which shows that terminal mode is
    // running again and not the prompt.
    EXPECT_EQ(w.remote.received(), "x");
    EXPECT_EQ(w.program().capture.captureFileOpen, 0);
}

TEST(Wrt, ACaptureThatBeginsWithCtrlZIsStillSaved) {
    World w;
    // With the filter on, the Ctrl-Z might not reach the buffer at all. Here the first captured
    // byte equals the end mark, so whether there is anything to save can't be judged by that byte.
    w.config().set_hideControlChars(0);
    w.keys(kStart);
    w.remote.sendAt(1s, "\x1Atext");
    w.keysAt(2s, kLeave);
    w.keysAfter("COMMAND: ", "WRT\r");
    w.run({"T", "CAP.TXT"});
    expectFileHolds(w, "CAP.TXT", "\x1Atext");
}

TEST(Del, DeletesTheFileAndKeepsTheFlushedMark) {
    // The flush sets the mark that the second half of the test relies on; without it the empty
    // NEXT.TXT would be erased, as in the test of WRT with nothing captured.
    FlushRun f(0);
    f.w.keysAt(10s, kLeave);
    f.w.keysAfter("COMMAND: ", "DEL\r");
    // A next capture file written empty is kept, since a flush happened before.
    f.w.keysAfter("COMMAND: ", "T NEXT.TXT\r");
    f.w.keysAfter("available **\r\n", kLeave);
    f.w.keysAfter("COMMAND: ", "WRT\r");
    f.w.run({"T", "CAP.TXT"});
    EXPECT_FALSE(f.w.fileExists('A', "CAP.TXT"));
    // The file is kept at zero length, without even a record of Ctrl-Z.
    EXPECT_EQ(f.w.readFile('A', "NEXT.TXT"), "");
    EXPECT_EQ(count(afterBanner(f.w), "Nothing to save"), 0u);
}

TEST(Exit, WritesAndClosesTheOpenCaptureFile) {
    World w;
    w.keys(kStart);
    w.remote.sendAt(1s, "saved at exit");
    w.keysAt(2s, kLeave);
    w.keysAfter("COMMAND: ", "DOS\r");
    EXPECT_EQ(w.run({"T", "CAP.TXT"}), 0);
    expectFileHolds(w, "CAP.TXT", "saved at exit");
}

TEST(Exit, AnEmptyCaptureFileIsErasedAndTheExitGoesOn) {
    World w;
    w.keys(kLeave);
    w.keysAfter("COMMAND: ", "DOS\r");
    EXPECT_EQ(w.run({"T", "CAP.TXT"}), 0);
    EXPECT_FALSE(w.fileExists('A', "CAP.TXT"));
    // Nothing follows the message: unlike WRT, the exit does not return to terminal mode.
    EXPECT_TRUE(afterBanner(w).ends_with("++ Nothing to save, erasing file ++\r\n\x07"));
}

TEST(DiskFull, AFileThatCannotBeMadeIsReportedAtOnceAndNothingClaimsASave) {
    World w;  // drive C is not mapped: nothing can be made there
    w.keysAfter("COMMAND: ", "WRT\r");
    w.run({"T", "C:CAP.TXT"});
    const std::string s = afterBanner(w);
    EXPECT_TRUE(s.starts_with("++ ERROR -- Can not open file ++\r\n++ Directory is perhaps full ++\x07\r\n" +
                              std::string(kPrompt)))
        << s;
    EXPECT_EQ(s.find("Memory buffer"), std::string::npos) << s;
    EXPECT_EQ(s.find("DISK FULL"), std::string::npos) << s;
    EXPECT_NE(s.find("WRT\r\n\r\n++ No File Open ++\r\n\x07"), std::string::npos) << s;
    EXPECT_EQ(w.program().capture.captureFileOpen, 0);
    // Terminal mode was never entered, so the remote must not get as much as a cancel.
    EXPECT_EQ(w.remote.received(), "");
}

TEST(DiskFull, DuringAFlushKeepsTheRecordsWrittenAndCancelsTheRemote) {
    FlushRun f(0);
    {
        // The limit stops the flush after 64 of its 126 records. It lives in a block of its own so
        // that it is gone before the results are checked.
        FileSizeLimit limit(64 * 128);
        f.w.run({"T", "CAP.TXT"});
    }
    // XOFF is followed by CAN (0x18) in place of the XON, as the capture can't go on.
    EXPECT_EQ(f.w.remote.received(), "\x13\x18");
    EXPECT_EQ(f.w.readFile('A', "CAP.TXT"), f.sent.substr(0, 64 * 128));
    EXPECT_NE(afterBanner(f.w).find("++ DISK FULL, SAVING PARTIAL FILE ++\x07\r\n"), std::string::npos);
    EXPECT_EQ(f.w.program().capture.captureFileOpen, 0);
    EXPECT_EQ(f.w.program().capture.captureActive, 0);
}

TEST(FreeCount, ThePromptShowsWhatTheBufferCanStillTake) {
    World w;
    w.keys(kStart);
    w.remote.sendAt(1s, text(1000));
    w.keysAt(2s, kLeave);
    w.run({"T", "CAP.TXT"});
    EXPECT_TRUE(afterBanner(w).ends_with("\r\n15186 Bytes of buffer free\r\n\nA>>COMMAND: "));
}

TEST(Printer, TogglesAndGathersWhatIsShown) {
    World w;
    w.config().set_printerAllowed(0xFF);
    w.keys("\x10");
    w.remote.sendAt(1s, "abc");
    w.keysAt(2s, "\x10");
    w.remote.sendAt(3s, "def");
    w.run({"L"});
    EXPECT_EQ(afterBanner(w), "\r\n\r\nPrinter buffer is ON\r\n\r\nabc\r\n\r\nPrinter buffer is OFF\r\n\r\ndef");
    // Turning the printer off keeps what was gathered; "def" is shown but not added.
    EXPECT_EQ(w.program().capture.printerPosition, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.program().terminal.printerBuffer.data()), 3), "abc");
}

TEST(Printer, AFullBufferPausesTheRemoteAndIsNeverWrittenPastItsEnd) {
    World w;
    w.config().set_printerAllowed(0xFF);
    w.keys("\x10");
    const std::string data = text(kPrinterBufferSize + 300);
    w.remote.sendAt(1s, data);
    Program& p = w.program();
    // A sentinel for writes past the printer buffer: 0x55 is 'U', which text() never produces, so
    // a stray character could not pass for it.
    p.terminal.holdBuffer.fill(0x55);
    w.run({"T"});
    // The XOFF is not followed by an XON in this run.
    EXPECT_EQ(w.remote.received(), "\x13");
    EXPECT_EQ(p.capture.printerPosition, kPrinterBufferSize);
    EXPECT_EQ(p.capture.printerHoldCount, 128);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.terminal.printerBuffer.data()), kPrinterBufferSize),
              data.substr(0, kPrinterBufferSize));
    EXPECT_EQ(p.terminal.holdBuffer[0], 0x55) << "the area after the printer buffer is untouched";
    // The 128 drained characters are neither shown nor captured; the rest is shown.
    EXPECT_TRUE(afterBanner(w).ends_with(data.substr(kPrinterBufferSize + 128)));
}

}  // namespace
}  // namespace vandro::sim
