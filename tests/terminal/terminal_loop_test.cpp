// Terminal mode in the simulated world: what typed keys and received characters do
// in T, E and L, the control-character filter, the prefix, the intercept, the
// local commands and the ways out.
#include <gtest/gtest.h>

#include "terminal/terminal_fixture.h"

namespace vandro::sim {
namespace {

struct EchoCase {
    const char* mode;
    uint8_t lfAfterCr;
    const char* typed;
    const char* toRemote;
    const char* shown;
};

class TypedKeys : public ::testing::TestWithParam<EchoCase> {};

TEST_P(TypedKeys, GoOutAndAreShownByTheMode) {
    const EchoCase& c = GetParam();
    World w;
    w.config().set_lfAfterCr(c.lfAfterCr);
    w.keys(c.typed);
    w.run({c.mode});
    EXPECT_EQ(w.remote.received(), c.toRemote);
    EXPECT_EQ(afterBanner(w), c.shown);
}

INSTANTIATE_TEST_SUITE_P(EchoRules, TypedKeys,
                         ::testing::Values(EchoCase{"T", 0xFF, "ab\r", "ab\r", ""},  // T: unseen, CR alone
                                           EchoCase{"L", 0xFF, "ab\r", "ab\r\n",
                                                    "ab\r\n"},  // L: LF after CR by lfAfterCr
                                           EchoCase{"L", 0x00, "ab\r", "ab\r", "ab\r"},
                                           EchoCase{"E", 0x00, "ab\r", "ab\r\n", "ab\r\n"},  // E: always LF after CR
                                           EchoCase{"T", 0xFF, "\x02", "\x02", ""}));  // baudChangeKey is no command

TEST(ReceivedCharacters, InEModeAreShownAndEchoedWithCrAsCrLf) {
    World w;
    w.config().set_lfAfterCr(0);
    w.remote.send("hi\r", 1s);
    w.run({"E"});
    EXPECT_EQ(afterBanner(w), "hi\r\n");
    EXPECT_EQ(w.remote.received(), "hi\r\n");
}

TEST(ReceivedCharacters, InTAndLModeAreShownButNotEchoed) {
    for (const char* mode : {"T", "L"}) {
        World w;
        w.remote.send("hi\r\xC1", 1s);
        w.run({mode});
        EXPECT_EQ(afterBanner(w), "hi\rA") << mode;  // bit 7 cleared
        EXPECT_EQ(w.remote.received(), "") << mode;
    }
}

// Every byte value below 0x20, and 0x80 (a NUL with bit 7 set), then a marker.
std::string allControls() {
    std::string s;
    for (int c = 0; c < 0x20; ++c) s.push_back(static_cast<char>(c));
    s += "\x80Z";
    return s;
}

TEST(ControlFilter, HidesAllButBelToCrAndNeverShowsNul) {
    World w;
    w.remote.send(allControls(), 1s);
    w.run({"E"});
    const std::string passed = "\x07\x08\x09\x0A\x0B\x0C\x0D\x0AZ";  // the CR brings an LF in E mode
    EXPECT_EQ(afterBanner(w), passed);
    EXPECT_EQ(w.remote.received(), passed) << "dropped characters are not echoed";
}

TEST(ControlFilter, SwitchedOffPassesEverythingButNul) {
    World w;
    w.config().set_hideControlChars(0);
    w.remote.send(allControls(), 1s);
    w.run({"T"});
    std::string expected;
    for (int c = 1; c < 0x20; ++c) expected.push_back(static_cast<char>(c));
    expected += "Z";
    EXPECT_EQ(afterBanner(w), expected);
}

struct PrefixCase {
    uint8_t localNeedsPrefix;
    const char* typed;
    const char* toRemote;
    bool leaves;
};

class Prefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(Prefix, DecidesBetweenLocalCommandAndRemote) {
    const PrefixCase& c = GetParam();
    World w;
    w.config().set_localNeedsPrefix(c.localNeedsPrefix);
    w.keys(c.typed);
    w.run({"T"});
    EXPECT_EQ(w.remote.received(), c.toRemote);
    EXPECT_EQ(afterBanner(w).starts_with(std::string(kLeft) + kPrompt), c.leaves) << afterBanner(w);
}

INSTANTIATE_TEST_SUITE_P(BothSettings, Prefix,
                         ::testing::Values(PrefixCase{0x00, "\x05", "", true},           // CTL-E alone leaves
                                           PrefixCase{0x00, "\x1E\x05", "\x05", false},  // prefix sends CTL-E
                                           PrefixCase{0x00, "\x1E\x1E", "\x1E", false},  // prefix sends the prefix
                                           PrefixCase{0x00, "\x1E\x0E", "\x0E", false},  // ... and a local-command key
                                           PrefixCase{0xFF, "\x05", "\x05", false},      // unprefixed keys go out
                                           PrefixCase{0xFF, "\x0E\x19", "\x0E\x19", false},
                                           PrefixCase{0xFF, "\x1E\x05", "", true},  // prefix then CTL-E leaves
                                           PrefixCase{0xFF, "\x1E\x1E", "\x1E", false},
                                           PrefixCase{0xFF,
                                                      "\x1E"
                                                      "a",
                                                      "a", false}));  // no command: sent

struct InterceptCase {
    const char* typed;
    const char* toRemote;
};

class Intercept : public ::testing::TestWithParam<InterceptCase> {};

TEST_P(Intercept, SendsTheStoredStringOrTheKeys) {
    World w;
    w.keys(GetParam().typed);
    w.run({"T"});
    EXPECT_EQ(w.remote.received(), GetParam().toRemote);
}

INSTANTIATE_TEST_SUITE_P(Keys, Intercept,
                         ::testing::Values(InterceptCase{"^0", "DIR \r"}, InterceptCase{"^2", "XMODEM S "},
                                           InterceptCase{"^9", "Nice chatting, see you again soon... \r"},
                                           InterceptCase{"^6", "(vacant)"},
                                           InterceptCase{"^x", "x"},      // intercept dropped, key handled as usual
                                           InterceptCase{"^^", "^"},      // typed twice: sent once
                                           InterceptCase{"^^1", "^1"}));  // ... and no longer pending

TEST(Intercept, ATopBitInTheStoredCharacterIsNeverMatched) {
    World w;
    w.config().set_functionKeyIntercept(0x80 | '^');
    w.keys("^0");
    w.run({"T"});
    EXPECT_EQ(w.remote.received(), "^0");
}

TEST(FunctionKey, ShowsTheRemotesEchoWithoutCapturingOrFiltering) {
    World w;
    w.config().set_hideControlChars(0xFF);
    w.remote.onReceive([](Remote& r, uint8_t b) {
        if (b == 'D') r.send("\x01");  // a control character the filter would drop
        r.send(std::string(1, static_cast<char>(b)), 10ms);
    });
    w.keys("\x19^0");  // no capture file: CTL-Y does nothing
    w.run({"T"});
    EXPECT_EQ(w.remote.received(), "DIR \r");
    // Each byte shows the first echo waiting: the 0x01 first, and the last echo is
    // left for the loop.
    EXPECT_EQ(afterBanner(w),
              "\x01"
              "DIR \r");
}

TEST(Rubout, BsGoesOutAsDelAndLeavesPrefixAndInterceptPending) {
    World w;
    w.config().set_backspaceToRubout(0xFF);
    w.keys(
        "\x1E\x08\x05^\x08"
        "1\x08");
    w.run({"T"});
    EXPECT_EQ(w.remote.received(),
              "\x7F\x05\x7F"
              "DIR *.* $U0AD \r\x7F");
    World off;
    off.keys("\x08");
    off.run({"T"});
    EXPECT_EQ(off.remote.received(), "\x08");
}

struct SharedKeyCase {
    const char* name;
    uint16_t first;   // offset of the earlier key in the order
    uint16_t second;  // offset of the later key, given the same code
    uint8_t code;
    const char* shown;  // what the earlier key's action shows
};

class SharedKey : public ::testing::TestWithParam<SharedKeyCase> {};

TEST_P(SharedKey, TheEarlierInTheOrderActs) {
    const SharedKeyCase& c = GetParam();
    World w;
    w.config().set_printerAllowed(0xFF);
    w.config().at(c.first) = c.code;
    w.config().at(c.second) = c.code;
    w.keys(std::string(1, static_cast<char>(c.code)));
    w.run({"T"});
    EXPECT_TRUE(afterBanner(w).starts_with(c.shown)) << c.name << ": " << afterBanner(w);
}

INSTANTIATE_TEST_SUITE_P(
    Order, SharedKey,
    ::testing::Values(SharedKeyCase{"disconnect before upload", offset::disconnectKey, offset::asciiSendKey, 0x0E,
                                    "\r\n<< DISCONNECTED >>\x07\r\n"},
                      SharedKeyCase{"upload before log-on", offset::asciiSendKey, offset::logonKey, 0x14,
                                    "\r\nFile name to send?"},
                      SharedKeyCase{"printer before capture stop", offset::printerKey, offset::captureStopKey, 0x12,
                                    "\r\n\r\nPrinter buffer is ON\r\n\r\n"},
                      SharedKeyCase{"capture stop before capture start", offset::captureStopKey,
                                    offset::captureStartKey, 0x19, "\r\n** Memory buffer closed **\r\n\n"}));

TEST(SharedKey, AKeyWhoseConditionFailsLeavesTheCodeToTheNextOne) {
    World w;
    w.config().set_logonAllowed(0);
    w.config().set_printerAllowed(0xFF);
    w.config().set_logonKey(0x10);  // the printer key's code
    w.keys("\x10");
    w.run({"T"});
    EXPECT_EQ(afterBanner(w), "\r\n\r\nPrinter buffer is ON\r\n\r\n");
    EXPECT_EQ(w.remote.received(), "");
}

TEST(LocalCommands, BreakKeySendsABreakWhenConfigured) {
    World w;
    w.config().set_breakKey(0x01);
    w.keys("\x01");
    w.run({"T"});
    EXPECT_EQ(w.remote.breaks(), 1);
    EXPECT_EQ(w.remote.received(), "");
    EXPECT_GE(w.elapsed(), 300ms);
}

// The shipped break key is CTL-@, which a terminal types as NUL; with another break
// key a NUL is a key like any other and goes to the remote.
TEST(LocalCommands, ATypedNulIsKeyCodeZero) {
    World shipped;
    shipped.keys(std::string(1, '\0'));
    shipped.run({"T"});
    EXPECT_EQ(shipped.remote.breaks(), 1);
    EXPECT_EQ(shipped.remote.received(), "");

    World other;
    other.config().set_breakKey(0x01);
    other.keys(std::string("a\0b", 3));
    other.run({"T"});
    EXPECT_EQ(other.remote.breaks(), 0);
    EXPECT_EQ(other.remote.received(), std::string("a\0b", 3));
}

TEST(LocalCommands, WithoutConditionsTheirKeysAreSent) {
    World w;  // printer and log-on both switched off
    w.config().set_logonAllowed(0);
    w.keys("\x0F\x10\x19");
    w.run({"T"});
    EXPECT_EQ(w.remote.received(), "\x0F\x10");  // CTL-Y without a capture file: nothing
    EXPECT_EQ(afterBanner(w), "");
}

TEST(LocalCommands, LogonKeySendsTheLogonTextPacedByTheEcho) {
    World w;
    w.remote.onReceive([](Remote& r, uint8_t b) { r.send(std::string(1, static_cast<char>(b)), 5ms); });
    w.keys("\x0F");
    w.run({"T"});
    EXPECT_EQ(w.remote.received(), "ANNA;BLACK\r\n");
    EXPECT_EQ(afterBanner(w), "ANNA;BLACK\r\n");
    EXPECT_EQ(w.elapsed(), 12 * 5ms);  // each byte waits for its echo, no longer
}

TEST(LocalCommands, AnEmptyLogonTextSendsNothing) {
    World w;
    w.config().at(offset::logonMessage) = 0;
    w.keys("\x0Fx");
    w.run({"T"});
    EXPECT_EQ(w.remote.received(), "x");
}

TEST(Leaving, CtlEShowsClearToEndAndGoesToThePrompt) {
    World w;
    w.remote.send("late", 1s);
    w.keys("\x05");
    w.run({"L"});
    EXPECT_EQ(afterBanner(w), std::string(kLeft) + kPrompt);
    EXPECT_EQ(w.remote.received(), "");
}

TEST(Leaving, CtlETypedWhileTheTransmitterWaitsLeavesAndSendsNothing) {
    World w;
    w.remote.setAcceptingOutput(false);
    w.keys("a");
    w.keysAt(1s, "b\x05");
    w.run({"T"});
    EXPECT_EQ(w.remote.received(), "");
    EXPECT_EQ(afterBanner(w), std::string(kLeft) + kPrompt);
}

// A peer that stops reading for a while: the keys typed meanwhile for it are dropped,
// the local commands among them act at once.
TEST(Leaving, LocalCommandsActWhileTheLineTakesNoOutput) {
    World w;
    w.remote.stallOutputUntil(10s);
    w.keysAt(1s, "hello\x19");
    w.keysAt(2s, "\x0E");
    w.run({"T", "CAP.TXT"});
    const std::string s = afterBanner(w);
    EXPECT_NE(s.find("** Memory buffer open **"), std::string::npos) << s;
    EXPECT_NE(s.find("<< DISCONNECTED >>"), std::string::npos) << s;
    EXPECT_EQ(w.remote.received().find("hello"), std::string::npos) << w.remote.received();
    EXPECT_LT(w.remote.dtrHistory().front().at, 10s);
}

TEST(Leaving, TheDisconnectKeyHangsUpAndGoesToThePrompt) {
    World w;
    w.keys("\x0E");
    w.run({"T"});
    EXPECT_TRUE(afterBanner(w).starts_with("\r\n<< DISCONNECTED >>\x07\r\n"));
    EXPECT_TRUE(afterBanner(w).ends_with(kPrompt));
    ASSERT_FALSE(w.remote.dtrHistory().empty());
    EXPECT_FALSE(w.remote.dtrHistory().front().on);
    EXPECT_TRUE(w.remote.received().starts_with("ATZ\r"));
}

TEST(Leaving, TAtThePromptComesBackInPlainMode) {
    World w;
    w.keys("\x05");
    w.keysAfter("COMMAND: ", "T\r");
    w.keysAt(5s, "x");
    w.run({"E"});
    // T clears the echo mode: the typed x is not shown.
    EXPECT_EQ(w.remote.received(), "x");
    EXPECT_TRUE(afterBanner(w).ends_with("T\r\n\r\n"));
}

TEST(Entering, TheBatchOptionIsRefused) {
    World v;
    v.keys("\x05");
    v.keysAfter("COMMAND: ", "TB\r");
    v.run({"T"});
    EXPECT_TRUE(afterBanner(v).ends_with("TB\r\n\r\n++ Invalid command ++\r\n\x07" + std::string(kPrompt)));
}

TEST(Entering, TheLoopWaitsForTheNextKeyOrByteHoweverFarAway) {
    World w;
    w.remote.sendAt(10s, "a");
    w.keysAt(20s, "b");
    w.run({"T"});
    EXPECT_EQ(afterBanner(w), "a");
    EXPECT_EQ(w.remote.received(), "b");
    EXPECT_EQ(w.elapsed(), 20s);
}

}  // namespace
}  // namespace vandro::sim
