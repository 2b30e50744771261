// The dialer after the CR: the result characters, CTL-X while dialling, the redial
// question, continuous redial, dial lists and the bell.
#include <gtest/gtest.h>

#include "modem/dialer_fixture.h"
#include "sim/sim_world.h"

namespace vandro::sim {
namespace {

const std::string kConnected = "\r\n\nCONNECTED - hit any key to stop the bell\x07";

struct Dialled {
    std::string screen;  // from the first dial command on
    std::vector<std::string> dials;
    std::string sent;
    std::vector<Remote::Dtr> dtr;
};

// Dials `typed` at the dialer's own prompt against a modem answering `results`;
// `answers` are typed at the redial questions, one at each.
Dialled dial(const std::string& typed, std::vector<std::string> results, const std::string& answers = "") {
    World w;
    putTestLibrary(w.config());
    ScriptedModem modem(w, std::move(results));
    w.keys(typed + "\r");
    for (char a : answers) w.keysAfter(kRedialQuestion, std::string(1, a));
    w.run({"C"});
    return {screenFrom(w, "ATD"), modem.dials(), w.remote.received(), w.remote.dtrHistory()};
}

TEST(DialerResult, ResultCharacters) {
    struct Case {
        const char* name;
        std::string result;
        std::string shownAfterTry;  // what follows " - try #1 "
    } cases[] = {
        {"verbose connect", kConnect, kConnected},
        {"digit connect 1", "1\r", kConnected},
        {"digit connect 5", "5\r", kConnected},
        {"busy", kBusy, "\r\n\nBusy." + kRedialQuestion},
        {"no carrier", kNoCarrier, "\r\n\nNo answer." + kRedialQuestion},
        {"digit no answer", "3\r", "\r\n\nNo answer." + kRedialQuestion},
        {"digit 0 skipped", "0\r3\r", "\r\n\nNo answer." + kRedialQuestion},
        {"0 then a result at once", "05\r", kConnected},
        {"other lines skipped whole", "\r\nDELAYED BY CARRIER 3\r\nBUSY\r\n", "\r\n\nBusy." + kRedialQuestion},
        {"bit 7 cleared", std::string("\xC2USY\r", 5), "\r\n\nBusy." + kRedialQuestion},
    };
    for (const Case& c : cases) {
        const Dialled d = dial("555", {c.result});
        const std::string head = "ATDP 555 - try #1 ";
        EXPECT_EQ(d.screen.substr(0, head.size() + c.shownAfterTry.size()), head + c.shownAfterTry) << c.name;
    }
}

TEST(DialerResult, ConnectionContinuesInTerminalMode) {
    World w;
    ScriptedModem modem(w, {kConnect});
    modem.onDial = [&w](int, Micros at) { w.remote.sendAt(at + 5s, "Welcome\r\n"); };
    w.keys("555\r");
    w.keysAfter("Welcome", "hi\r");
    w.run({"C"});
    EXPECT_NE(w.screen().find("try #1 " + kConnected + "\r\n\n(in Terminal-mode now)\r\n\nWelcome\r\n"),
              std::string::npos);
    // The rest of the modem's connect line is flushed on the way into terminal mode.
    EXPECT_EQ(w.screen().find("1200"), std::string::npos);
    EXPECT_EQ(w.remote.received(), "ATDP 555\rhi\r");
}

TEST(DialerResult, RepliesWithinTheFirstTenthOfASecondAreSwallowed) {
    World w;
    // An eager modem: a stray connect right after the CR, the real result later.
    w.remote.onReceive([](Remote& r, uint8_t b) {
        if (b != '\r') return;
        r.send("\r\nCONNECT\r\n", 50ms);
        r.send(kBusy, 2s);
    });
    w.keys("555\r");
    w.run({"C"});
    EXPECT_NE(w.screen().find("try #1 \r\n\nBusy."), std::string::npos);
}

TEST(DialerResult, ErrorResultGoesToTerminalModeWithTheLineUp) {
    const Dialled d = dial("555", {"\r\nERROR\r\n"});
    // Terminal mode shows the report from its first character on.
    EXPECT_EQ(d.screen, "ATDP 555 - try #1 ERROR\r\n");
    EXPECT_EQ(d.screen.find("(in Terminal-mode now)"), std::string::npos);
    EXPECT_EQ(d.screen.find("CONNECTED"), std::string::npos);
    EXPECT_TRUE(d.dtr.empty());
}

TEST(DialerResult, CtlXWhileWaitingStopsTheModemAndDropsTheLine) {
    World w;
    ScriptedModem modem(w, {""});  // never answers
    w.keys("555\r");
    w.keysAt(5s, "x\x18");
    w.run({"C"});
    EXPECT_EQ(w.remote.received(), "ATDP 555\r\r");
    EXPECT_NE(w.screen().find("ATDP 555 - try #1 \r\n\r\n" + kCommandPrompt), std::string::npos);
    ASSERT_EQ(w.remote.dtrHistory().size(), 2u);
    EXPECT_GE(w.remote.dtrHistory()[0].at, 5s);
}

TEST(DialerResult, CtlXWhileSkippingALineIsHonoured) {
    World w;
    w.remote.onReceive([](Remote& r, uint8_t b) {
        if (b == '\r') r.send("\r\nRINGING", 1s);  // a line that never ends
    });
    w.keys("555\r");
    w.keysAt(5s, "\x18");
    w.run({"C"});
    EXPECT_EQ(w.remote.received(), "ATDP 555\r\r");
    EXPECT_NE(w.screen().find("try #1 \r\n\r\n" + kCommandPrompt), std::string::npos);
}

TEST(DialerResult, CtlXWhileSendingTheNumberCancelsItInTheModem) {
    World w;
    ScriptedModem modem(w, {kConnect});
    w.keys("5551234\r");
    w.keysAfter("ATDP ", "\x18");
    w.run({"C"});
    EXPECT_EQ(w.remote.received(), "ATDP 5" + std::string(30, '\b') + "\r");
    EXPECT_TRUE(modem.dials().empty());
    // The space after the shown digit, then the drain exit and the dropped line.
    EXPECT_NE(w.screen().find("ATDP 5 \r\n\r\n" + kCommandPrompt), std::string::npos);
    EXPECT_EQ(w.remote.dtrHistory().size(), 2u);
}

TEST(DialerResult, CtlXInsideATemplateLeavesWithoutBackspaces) {
    World w;
    w.config().set_dialMethod('T');
    ScriptedModem modem(w, {kConnect});
    w.keys("<123\r");
    w.keysAfter("ATDT ", "\x18");
    w.run({"C"});
    EXPECT_EQ(w.remote.received(), "ATDT ");
    EXPECT_NE(w.screen().find("ATDT <\r\n\r\n" + kCommandPrompt), std::string::npos);
    EXPECT_EQ(w.remote.dtrHistory().size(), 2u);
}

TEST(DialerResult, OtherKeysWhileDiallingAreDropped) {
    World w;
    ScriptedModem modem(w, {kBusy, kConnect});
    w.keys("555\r");
    w.keysAfter("ATDP ", "Q");    // read and dropped while the digits go out
    w.keysAfter("try #1 ", "N");  // read and dropped while the result is awaited
    w.keysAfter(kRedialQuestion, "Y");
    w.run({"C"});
    EXPECT_EQ(w.remote.received(), "ATDP 555\rATDP 555\r");
    EXPECT_NE(w.screen().find("try #2 " + kConnected), std::string::npos);
}

// A script's lines after the dial are its log-in: they wait for terminal mode
// instead of being dropped as keys typed while the modem dials. Its CTL-X still
// stops the dial.
TEST(DialerResult, AScriptsNextLinesWaitForTheConnection) {
    World w;
    w.scriptedKeys = true;
    ScriptedModem modem(w, {kConnect});
    w.keys("555\rguest\rsecret\r");
    w.run({"C"});
    EXPECT_EQ(w.remote.received(), "ATDP 555\rguest\rsecret\r");

    World stopped;
    stopped.scriptedKeys = true;
    ScriptedModem never(stopped, {""});
    stopped.keys("555\r");
    stopped.keysAt(5s, "\x18");
    stopped.run({"C"});
    EXPECT_EQ(stopped.remote.received(), "ATDP 555\r\r");
    EXPECT_NE(stopped.screen().find("try #1 \r\n\r\n" + kCommandPrompt), std::string::npos) << stopped.screen();
}

TEST(DialerResult, NoToTheRedialQuestionKeepsTheLine) {
    const Dialled d = dial("555", {kBusy}, "N");
    EXPECT_NE(d.screen.find("Busy." + kRedialQuestion + "N\r\n\r\n" + kCommandPrompt), std::string::npos);
    EXPECT_TRUE(d.dtr.empty());
    EXPECT_EQ(d.dials.size(), 1u);
}

TEST(DialerResult, YesRedialsOnceAfterThePause) {
    const Dialled d = dial("A", {kNoCarrier, kConnect}, "Y");
    EXPECT_EQ(d.dials, (std::vector<std::string>{testDigits(0), testDigits(0)}));
    EXPECT_NE(d.screen.find("No answer." + kRedialQuestion + "Y\r\n\rATDP " + testEntry(0) + " - try #2 " + kConnected),
              std::string::npos);
}

TEST(DialerResult, OtherAnswersAskAgain) {
    const Dialled d = dial("555", {kBusy, kConnect}, "XY");
    EXPECT_NE(d.screen.find("Busy." + kRedialQuestion + "X\r\n\r\n\nBusy." + kRedialQuestion + "Y\r\n"),
              std::string::npos);
    EXPECT_EQ(d.dials.size(), 2u);
}

TEST(DialerResult, ContinuousRedialOverwritesOneLine) {
    const Dialled d = dial("555", {kBusy, kNoCarrier, kBusy, ""}, "C");
    EXPECT_EQ(d.dials.size(), 4u);
    EXPECT_NE(d.screen.find("C\r\n\rATDP 555 - try #2 \rATDP 555 - try #3 \rATDP 555 - try #4 "), std::string::npos);
    EXPECT_EQ(occurrences(d.screen, "Busy."), 1);
    EXPECT_EQ(occurrences(d.screen, "No answer."), 0);
    EXPECT_EQ(occurrences(d.screen, "Redial?"), 1);
}

TEST(DialerResult, AtTheEndOfAPipedConsoleTheDialInHandIsTheLast) {
    struct Case {
        const char* name;
        std::vector<std::string> results;
        size_t dials;
        const char* lastShown;
    } cases[] = {
        {"continuous redial stops after the dial in hand", {kBusy, kNoCarrier}, 2, "try #2 "},
        {"the bell after a connection stops", {kBusy, kConnect}, 2, kConnected.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        ScriptedModem modem(w, c.results);
        w.keys("555\r");
        w.keysAfter(kRedialQuestion, "C");
        w.endOfInputWhenDone();
        EXPECT_EQ(w.run({"C"}), 0);
        EXPECT_EQ(modem.dials().size(), c.dials);
        EXPECT_NE(w.screen().find(c.lastShown), std::string::npos) << w.screen();
    }
}

TEST(DialerResult, QuietContinuousTurnsTheSpeakerOffUntilTheNextCal) {
    World w;
    ScriptedModem modem(w, {kBusy, "\r\n5\r\n"});
    w.keys("555\r");
    w.keysAfter(kRedialQuestion, "Q");
    w.keysAfter("stop the bell", "x");
    // Out of terminal mode, the next CAL turns the speaker on before anything else.
    w.keysAfter("(in Terminal-mode now)", "\x05");
    w.keysAfter(kCommandPrompt, "CAL 12\r");
    // The first call is still up: it is hung up before the second dial.
    w.keysAfter("hang up first?  (Y/N): ", "Y");
    w.run({"C"});
    const std::string& sent = w.remote.received();
    EXPECT_EQ(sent.substr(0, 23), "ATDP 555\rATM0\rATDP 555\r");
    const size_t second = sent.find("ATM1\r");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(sent.substr(second, 14), "ATM1\rATDP 12\r");
}

// A modem in a call takes a dial command as data: CAL while a call is up asks first.
// Yes hangs up and dials; No keeps the call. Where the line tells its carrier, that
// decides; otherwise a dial that got through and no hang-up since.
TEST(DialerResult, CalWhileACallIsUpOffersToHangUpFirst) {
    struct Case {
        const char* name;
        CarrierState carrier;
        bool connectFirst;
        std::string answer;  // empty: not asked
        bool dialled;
    };
    const Case cases[] = {
        {"after a connection, yes", CarrierState::unknown, true, "Y", true},
        {"after a connection, no", CarrierState::unknown, true, "N", false},
        {"a carrier the line reports", CarrierState::present, false, "y", true},
        {"the line says the call has gone", CarrierState::lost, true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.remote.carrier = c.carrier;
        ScriptedModem modem(w, {kConnect});
        if (c.connectFirst) {
            w.keysAfter(kCommandPrompt, "CAL 555\r");
            w.keysAfter("(in Terminal-mode now)", "\x05");
            w.keysAfter("\x1BY", "CAL 12\r");
        } else {
            w.keysAfter(kCommandPrompt, "CAL 12\r");
        }
        if (!c.answer.empty()) w.keysAfter("A call is up - hang up first?  (Y/N): \x07", c.answer);
        w.run();
        const bool asked = w.screen().find("A call is up") != std::string::npos;
        EXPECT_EQ(asked, !c.answer.empty()) << w.screen();
        const bool dialled = !modem.dials().empty() && modem.dials().back() == "12";
        EXPECT_EQ(dialled, c.dialled) << w.remote.received();
        if (asked && c.dialled) {
            EXPECT_NE(w.screen().find("<< DISCONNECTED >>"), std::string::npos);
        }
        // No key of the answer or the dial goes to the remote while the call is kept.
        if (asked && !c.dialled) {
            EXPECT_EQ(w.remote.received().find("ATDP 12"), std::string::npos);
        }
    }
}

TEST(DialerResult, AttemptCountGoesPastAByte) {
    World w;
    ScriptedModem modem(w, {kBusy}, 200ms);
    w.keys("55\r");
    w.keysAfter(kRedialQuestion, "C");
    w.keysAt(std::chrono::hours(1), "\x18");
    w.run({"C"});
    // About two seconds an attempt: the pause, the quiet after the command, the result.
    EXPECT_GT(occurrences(w.screen(), " - try #"), 1000);
    EXPECT_NE(w.screen().find("\rATDP 55 - try #1000 \r"), std::string::npos);
}

}  // namespace
}  // namespace vandro::sim
