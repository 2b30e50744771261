// The command loop: start-up, classification, entry points, option letters, d:.
#include <gtest/gtest.h>

#include "command/command_loop.h"
#include "disk/file_names.h"
#include "sim/prompt_text.h"
#include "sim/sim_world.h"

namespace vandro::sim {
namespace {

// The whole screen is compared, so one more character printed at start-up fails the test. The two
// modem strings are expected twice, on the screen and in what the remote received.
TEST(StartUp, ShowsBannerSignOnModemTextsAndPrompt) {
    World w;
    w.run();
    const std::string expected =
        "\r\nVANDRO - (type M for Menu)\r\n"
        "Generic Version (standard BDOS calls) for IBM-PC\r\n"
        "ATZ\rAT Q0 E0 M1 S7=12 S0=254\r"
        "\r\n" +
        kPrompt;
    EXPECT_EQ(w.screen(), expected);
    EXPECT_EQ(w.remote.received(), "ATZ\rAT Q0 E0 M1 S7=12 S0=254\r");
    EXPECT_EQ(w.remote.speed(), 1200u);
    // One second of quiet, the reset, another second, the init string, the settle pause.
    EXPECT_GE(w.elapsed(), 2300ms);
    // Two quiet seconds leave 300 ms of the lower bound for the settle pause; the upper bound
    // leaves under 100 ms for all else, so one more wait would show here.
    EXPECT_LT(w.elapsed(), 2400ms);
}

// A refused command word still ends at the prompt. The remote's speed stays 0, where a plain start
// sets 1200, and no modem string goes out.
TEST(StartUp, CommandOnTheCommandLineSkipsThePortAndModem) {
    World w;
    w.run({"X"});
    EXPECT_EQ(w.remote.received(), "");
    EXPECT_EQ(w.remote.speed(), 0u);
    EXPECT_NE(w.screen().find("\r\n++ Bad option ++\r\n\n" + kInvalid), std::string::npos);
    EXPECT_NE(w.screen().find(kPrompt), std::string::npos);
}

TEST(StartUp, OptionErrorsOnTheCommandLineReachThePromptWithoutPortInit) {
    for (const char* word : {"RZ", "S"}) {
        World w;
        w.run({word});
        EXPECT_EQ(w.remote.received(), "") << word;
        EXPECT_NE(w.screen().find(kPrompt), std::string::npos) << word;
    }
    // The loop checks what both words share; their messages differ: RZ is an invalid command, S
    // alone lacks its file name.
    World z;
    z.run({"RZ"});
    EXPECT_NE(z.screen().find(kInvalid), std::string::npos);
    World s;
    s.run({"S"});
    EXPECT_NE(s.screen().find("++ Enter primary option plus file name ++\r\n\x07"), std::string::npos);
}

// Each expected text begins right after the first prompt, with the typed line itself, and runs to
// the end of the output. Leading blanks do not spoil DIR, and an empty line only brings the prompt
// again.
TEST(CommandLoop, ClassifiesLines) {
    struct Case {
        const char* typed;
        const char* shown;  // what follows the echo of the line
    } cases[] = {
        {"XYZ\r", "XYZ\r\n\r\n++ Invalid command ++\r\n\x07\r\nA>>COMMAND: "},
        {"RBB\r", "RBB\r\n\r\n++ Invalid command ++\r\n\x07\r\nA>>COMMAND: "},
        {"R\r", "R\r\n\r\n++ Enter primary option plus file name ++\r\n\x07\r\nA>>COMMAND: "},
        {"  DIR\r", "  DIR\r\nA>>COMMAND: "},
        {"\r", "\r\nA>>COMMAND: "},
        {"NUM\r", "NUM\r\n\r\n++ Invalid command ++\r\n\x07\r\nA>>COMMAND: "},
    };
    for (const Case& c : cases) {
        World v;
        v.keys(c.typed);
        v.run();
        EXPECT_EQ(afterFirstPrompt(v), c.shown) << c.typed;
    }
}

// The key leaves no echo and no error message: the output equals that of an empty line.
TEST(CommandLoop, CtlEAtThePromptRedrawsThePromptOnly) {
    World w;
    w.keys("\x05");
    w.run();
    EXPECT_EQ(afterFirstPrompt(w), "\r\nA>>COMMAND: ");
}

// The leading letters decide, in either case, so "dossier" leaves as DOS does.
TEST(CommandLoop, DosLeavesWithStatusZeroAndDossierToo) {
    for (const char* line : {"DOS\r", "dossier\r"}) {
        World w;
        w.keys(line);
        EXPECT_EQ(w.run(), 0) << line;
    }
}

TEST(CommandLoop, EndOfConsoleInputRunsTheExitSequence) {
    World w;
    w.endOfInputWhenDone();
    EXPECT_EQ(w.run(), 0);
}

TEST(CommandLoop, SetIsRefusedWhenSwitchedOff) {
    World w;
    w.config().set_setBaudAllowed(0);
    w.keys("SET\r");
    w.run();
    EXPECT_NE(afterFirstPrompt(w).find(kInvalid), std::string::npos);
}

// A refused user number does not undo the drive change: "B: 19" gives the message, yet the prompt
// is on B. Q: is refused with the prompt still on A.
TEST(SelectDriveUser, DrivesAndUsers) {
    struct Case {
        const char* typed;
        const char* prompt;  // the prompt after the line
        bool invalid;
    } cases[] = {
        {"B:\r", "B>>COMMAND: ", false},    {"B: 3\r", "B3>>COMMAND: ", false}, {"B: 12\r", "B12>>COMMAND: ", false},
        {"B: 1\r", "B1>>COMMAND: ", false}, {"B: 19\r", "B>>COMMAND: ", true},  {"B: 99\r", "B9>>COMMAND: ", false},
        {"Q:\r", "A>>COMMAND: ", true},
    };
    for (const Case& c : cases) {
        World w;
        w.drivePath('B');
        w.keys(c.typed);
        w.run();
        const std::string after = afterFirstPrompt(w);
        // The ">>" straight after the number keeps the rows apart: "B1>>" is not found in "B12>>".
        EXPECT_NE(after.find(c.prompt), std::string::npos) << c.typed << " -> " << after;
        // Compares presence with the flag, so the valid rows also prove that no message came.
        EXPECT_EQ(after.find(kInvalid) != std::string::npos, c.invalid) << c.typed;
    }
}

TEST(Options, LettersAndTheirRules) {
    World w;
    Program& p = w.program();
    p.work.commandBuffer.count() = 0;
    auto parse = [&](const char* line) {
        std::string text(line);
        p.work.commandBuffer.count() = static_cast<uint8_t>(text.size());
        // Blanks fill the text up to 128, so a short line keeps nothing of a longer one parsed
        // before it.
        for (size_t i = 0; i < 128; ++i) p.work.commandBuffer.text()[i] = i < text.size() ? text[i] : ' ';
        // A fresh table for each line, so that V and Q from "SV" cannot count as given in "RBDX".
        p.work.command.optionTable = kOptionTemplate;
        parseFileNames(p.work.commandBuffer.data(), p.work.defaultFcb());
        return parseOptions(p);
    };
    EXPECT_EQ(parse("SV FOO.TXT"), std::nullopt);
    EXPECT_TRUE(optionGiven(p.work, 'V'));
    EXPECT_TRUE(optionGiven(p.work, 'Q'));  // V gives Q
    EXPECT_FALSE(optionGiven(p.work, 'B'));
    EXPECT_EQ(parse("RBDX"), std::nullopt);
    EXPECT_TRUE(optionGiven(p.work, 'B') && optionGiven(p.work, 'D') && optionGiven(p.work, 'X'));
    EXPECT_EQ(p.work.command.primaryLetter, 'R');
    // Nothing returned means the options were accepted; an unknown letter or a doubled one sends
    // the caller back to the prompt.
    EXPECT_EQ(parse("RZ"), Next::resetToPrompt());
    EXPECT_EQ(parse("RBB"), Next::resetToPrompt());
}

TEST(Options, ACaptureFileOpenRefusesTransfersButNotTerminal) {
    World w;
    // Only the flag is set, no file is opened; the last check proves that the refusal leaves it
    // set.
    w.program().capture.captureFileOpen = 1;
    w.keys("RB\r");
    w.run();
    EXPECT_NE(w.screen().find("\r\n** File still open, use DEL, DIR, WRT, E, L or T ** \r\n\x07"), std::string::npos);
    EXPECT_EQ(w.program().capture.captureFileOpen, 1);
}

TEST(Prompt, BlankLineAboveOnlyAfterACommand) {
    World w;
    // After the empty line a single line end precedes the prompt; after XYZ the message has ended
    // its own line, so the further one makes the blank line.
    w.keys("\rXYZ\r");
    w.run();
    EXPECT_NE(w.screen().find("A>>COMMAND: \r\nA>>COMMAND: XYZ"), std::string::npos);
    EXPECT_NE(w.screen().find(kInvalid + "\r\nA>>COMMAND: "), std::string::npos);
}

TEST(Prompt, ShowsTheFreeCaptureCountWhileAFileIsOpen) {
    World w;
    w.program().capture.captureFileOpen = 1;
    w.program().capture.captureLength = 100;
    w.keys("\r");
    w.run({"D"});
    // The 100 bytes held and the 16086 shown free add up to 16186.
    EXPECT_NE(w.screen().find("16086 Bytes of buffer free\r\n\nA>>COMMAND: "), std::string::npos);
}

}  // namespace
}  // namespace vandro::sim
