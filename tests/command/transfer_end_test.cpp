// Where a transfer leaves the user: terminal mode, the prompt, a dropped line or
// the operating system, by the options and by how the transfer ended.
#include <gtest/gtest.h>

#include <functional>

#include "command/command_loop.h"
#include "transfer/transfer_commands.h"
#include "transfer/transfer_fixture.h"

namespace vandro::sim {
namespace {

// disconnected means that the line was dropped but the program did not end; exited means that it
// ended.
enum class Destination { terminal, prompt, disconnected, exited };

// With asOptionsSay the X and D options are honoured; with leftAsItIs they are skipped and the
// user comes to the prompt.
constexpr LineAfterTransfer kAsOptionsSay = LineAfterTransfer::asOptionsSay;
constexpr LineAfterTransfer kLeftAsItIs = LineAfterTransfer::leftAsItIs;

// Ends the transfer and follows what comes next as the top-level loop would, up to
// the prompt, terminal mode or the end of the program.
Destination finishWith(World& w, const std::string& options, bool failed, LineAfterTransfer line) {
    Program& p = prepared(w);
    for (char o : options) giveOption(p.work, static_cast<uint8_t>(o));
    // Has to be set before finishTransfer, whose choice between terminal mode and the prompt
    // depends on it.
    p.transfer.transferFailed = failed ? 1 : 0;
    Next next = finishTransfer(p.transfer, line);
    // Some steps are actions whose result is another step: bye, disconnect and exitProgram are run
    // and the answer is looked at again. The loop stops at the first step that counts as a
    // destination.
    for (;;) {
        switch (next.kind) {
            case Next::Kind::terminal: return Destination::terminal;
            case Next::Kind::bye:
            case Next::Kind::disconnect:
            case Next::Kind::exitProgram: next = runEntry(p, next); break;
            // The step that follows a dropped line; reaching it is taken as proof of the
            // disconnection.
            case Next::Kind::fileStillOpenCheck: return Destination::disconnected;
            case Next::Kind::terminate: return Destination::exited;
            // Any kind not listed above counts as the prompt, so a new kind of step with another
            // destination needs its own case here.
            default: return Destination::prompt;
        }
    }
}

TEST(FinishTransfer, GoesWhereTheOptionsAndTheOutcomeSay) {
    struct Case {
        std::string options;
        bool failed;
        LineAfterTransfer line;
        Destination expected;
    };
    // After a good transfer, Q alone leads to the prompt, while V with Q leads to terminal mode
    // like no options at all. A failure leads to the prompt even with VQ. X exits after success
    // and failure alike and wins over D. In the last two rows leftAsItIs overrules X and D.
    const Case cases[] = {
        {"", false, kAsOptionsSay, Destination::terminal},   {"Q", false, kAsOptionsSay, Destination::prompt},
        {"VQ", false, kAsOptionsSay, Destination::terminal}, {"", true, kAsOptionsSay, Destination::prompt},
        {"VQ", true, kAsOptionsSay, Destination::prompt},    {"X", false, kAsOptionsSay, Destination::exited},
        {"X", true, kAsOptionsSay, Destination::exited},     {"D", false, kAsOptionsSay, Destination::disconnected},
        {"DX", false, kAsOptionsSay, Destination::exited},   {"X", true, kLeftAsItIs, Destination::prompt},
        {"D", true, kLeftAsItIs, Destination::prompt},
    };
    for (const Case& c : cases) {
        // Options and screen text belong to the world, so a new one per case keeps an earlier
        // case's messages from satisfying the checks below.
        World w;
        EXPECT_EQ(finishWith(w, c.options, c.failed, c.line), c.expected)
            << c.options << " failed " << c.failed << " X and D " << (c.line == kAsOptionsSay ? "honoured" : "skipped");
        if (c.expected == Destination::exited) {
            EXPECT_TRUE(contains(w.screen(), "\r\n<< Exit to CP/M >>\r\n"));
        }
        if (c.expected == Destination::disconnected) {
            EXPECT_TRUE(contains(w.screen(), "\r\n<< DISCONNECTED >>\x07\r\n"));
        }
    }
}

TEST(FinishTransfer, ClearsTheTransfersStateAndTakesBackVAndQ) {
    World w;
    Program& p = prepared(w);
    // The flags start at 1 so that the zeros expected afterwards can only come from the clearing.
    p.transfer.crcInEffect = 1;
    p.transfer.firstSohSeen = 1;
    p.transfer.batchListBuilt = 1;
    p.transfer.walkActive = 1;
    p.capture.captureFileOpen = 1;
    p.capture.captureActive = 1;
    // The destination is ignored here; what matters is the state left behind, including V and Q,
    // which finishWith gives and the end of the transfer withdraws.
    finishWith(w, "VQ", false, kAsOptionsSay);
    EXPECT_EQ(p.transfer.crcInEffect, 0);
    EXPECT_EQ(p.transfer.firstSohSeen, 0);
    EXPECT_EQ(p.transfer.batchListBuilt, 0);
    EXPECT_EQ(p.transfer.walkActive, 0);
    EXPECT_EQ(p.capture.captureFileOpen, 0);
    EXPECT_EQ(p.capture.captureActive, 0);
    EXPECT_FALSE(optionGiven(p.work, 'V'));
    EXPECT_FALSE(optionGiven(p.work, 'Q'));
}

TEST(TransferCommands, EndingsOfAGoodSend) {
    struct Case {
        std::string command;
        const char* screenEnd;
        std::optional<int> status;
    };
    // No status means that run() came back without the program having ended, as at the prompt or
    // after a disconnection. SX ends it with status 0.
    const Case cases[] = {
        {"SQ", "[Transfer completed]\r\n\x07\r\nA>>COMMAND: ", std::nullopt},
        {"SD", "[Transfer completed]\r\n\x07\r\n<< DISCONNECTED >>\x07\r\n", std::nullopt},
        {"SX", "[Transfer completed]\r\n\x07\r\n<< Exit to CP/M >>\r\n", 0},
    };
    for (const Case& c : cases) {
        World w;
        w.writeFile('A', "FOO.TXT", "data");
        XmodemReceiver receiver(w.remote);
        receiver.attach();
        // The receiver opens with "C", the XMODEM request for CRC blocks, once the program has had
        // a second to start.
        receiver.sendStartAt(1s, "C");
        const auto status = w.run({c.command, "FOO.TXT"});
        EXPECT_TRUE(receiver.done) << c.command;
        EXPECT_EQ(status, c.status) << c.command;
        EXPECT_TRUE(contains(w.screen(), c.screenEnd)) << c.command << ": " << afterBanner(w);
    }
}

TEST(TransferCommands, ACancelledReceiveWithXStillExits) {
    World w;
    // These are a hundred blocks of 128 bytes. A delay of 100 ms for each makes about ten seconds,
    // so the CTL-X typed at two seconds falls in the middle of the transfer.
    XmodemSender sender(w.remote, deterministicData(128 * 100));
    sender.replyDelay = 100ms;
    w.keysAt(2s, "\x18");
    // A cancelled transfer still honours X: the unfinished file is deleted first and the program
    // then ends with status 0.
    EXPECT_EQ(w.run({"RX", "FOO.TXT"}), 0);
    EXPECT_TRUE(contains(w.screen(), "++ UNFINISHED FILE DELETED ++\r\n\r\n<< Exit to CP/M >>\r\n"));
    EXPECT_FALSE(w.fileExists('A', "FOO.TXT"));
}

TEST(TransferCommands, AFailedReceiveGoesToThePromptWhatAnErrorAbortSkipsXAndD) {
    World w;
    w.writeFile('A', "RO.TXT", "x");
    // Without write permission the existing file cannot be replaced, even though the question
    // about it is answered with Y.
    chmod((w.drivePath('A') + "/RO.TXT").c_str(), 0444);
    w.keysAfter("(Y/N): ", "Y");
    // X was given, yet the program does not end: the same outcome as the leftAsItIs rows above.
    EXPECT_EQ(w.run({"RX", "RO.TXT"}), std::nullopt);
    EXPECT_TRUE(contains(w.screen(), "++ Directory is perhaps full ++\x07\r\n\r\nA>>COMMAND: "));
    // The failure comes before anything is sent, so the remote sees no request to start.
    EXPECT_EQ(w.remote.received(), "");
}

TEST(TransferCommands, TheFirstCommandLineWordsGiveTheBatchPatternsOnlyAtStartUp) {
    // Started as "SB ONE.TXT TWO.TXT": both words after the command are patterns.
    World w;
    w.writeFile('A', "ONE.TXT", "1");
    w.writeFile('A', "TWO.TXT", "2");
    // Matches neither pattern; it would show up in the count if the whole directory were sent.
    w.writeFile('A', "SKIP.TXT", "3");
    BatchReceiver receiver(w.remote);
    receiver.startAt(1s);
    w.run({"SB", "ONE.TXT", "two.txt"});
    // An assertion that stops the test, because the two lines after it index the list.
    ASSERT_EQ(receiver.files.size(), 2u);
    // Names arrive in directory form, eight characters and three, padded with blanks and without a
    // dot. "two.txt" typed in lower case still finds TWO.TXT.
    EXPECT_EQ(receiver.files[0].name, "ONE     TXT");
    EXPECT_EQ(receiver.files[1].name, "TWO     TXT");
}

}  // namespace
}  // namespace vandro::sim
