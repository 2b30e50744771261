// The ASCII upload in the simulated world: the name prompt, the delays measured on
// the virtual clock, the end at Ctrl-Z, LF handling, XOFF/XON and CTL-X.
#include <gtest/gtest.h>

#include <vector>

#include "terminal/terminal_fixture.h"

namespace vandro::sim {
namespace {

const std::string kNamePrompt = "\r\nFile name to send?   (RET to quit): ";
const std::string kDelayQuestion = "Want to include time delays? (Y/N): ";
const std::string kResumed = "\r\n\n(in Terminal-mode now)\r\n\n";
const std::string kCompleted = "\r\n[Transfer completed]";

// What reached the remote, byte by byte, with the virtual time of each.
struct Arrival {
    char byte;
    Micros at;
};

struct Upload {
    World w;
    std::vector<Arrival> arrivals;

    // Starts T mode, types the upload key and answers the two questions.
    Upload(const std::string& file, const std::string& delaysAnswer) {
        w.writeFile('A', "UP.TXT", file);
        w.remote.onReceive([this](Remote& r, uint8_t b) { arrivals.push_back({static_cast<char>(b), r.now()}); });
        w.keys("\x14");
        w.keysAfter("(RET to quit): ", "up.txt\r");
        w.keysAfter("(Y/N): ", delaysAnswer);
    }
    void run() { w.run({"T"}); }
    std::string sent() const { return w.remote.received(); }
    // Gaps between successive arrivals, the first measured from the start.
    std::vector<Micros> gaps() const {
        std::vector<Micros> g;
        Micros last{0};
        for (const Arrival& a : arrivals) {
            g.push_back(a.at - last);
            last = a.at;
        }
        return g;
    }
};

TEST(Upload, SendsTheTextShowsItAndComesBackToTerminalMode) {
    Upload u("AB\r\nCD\r\n", "n");
    u.w.remote.sendAt(1h, "after");
    u.run();
    EXPECT_EQ(u.sent(), "AB\r\nCD\r\n");
    EXPECT_EQ(afterBanner(u.w),
              kNamePrompt + "UP.TXT\r\n" + kDelayQuestion + "N\r\n" + "AB\r\nCD\r\n" + kCompleted + kResumed + "after");
    EXPECT_EQ(u.w.elapsed(), 1h);
}

TEST(Upload, WithoutLfAfterCrTheLfIsShownButNotSent) {
    Upload u("AB\r\nCD\r\n", "N");
    u.w.config().set_lfAfterCr(0);
    u.run();
    EXPECT_EQ(u.sent(), "AB\rCD\r");
    EXPECT_NE(afterBanner(u.w).find("N\r\nAB\r\nCD\r\n" + kCompleted), std::string::npos);
}

TEST(Upload, DelaysPrecedeEveryByteAndFollowEveryCr) {
    Upload u("AB\r\nC", "y");  // charDelay 2, lineDelay 5: 20 ms per byte, 500 ms per CR
    u.w.config().set_lfAfterCr(0);
    u.run();
    EXPECT_EQ(u.sent(), "AB\rC");
    // The LF is not sent but still waits its 20 ms, after the CR's 500 ms.
    const std::vector<Micros> expected = {20ms, 20ms, 20ms, 500ms + 20ms + 20ms};
    EXPECT_EQ(u.gaps(), expected);
    // The Ctrl-Z that ends the text (the file layer's fill) is waited for as well.
    EXPECT_EQ(u.w.elapsed(), 600ms + 20ms);
}

TEST(Upload, DelaysFollowClockSpeed) {
    Upload u("AB", "Y");
    u.w.config().set_clockSpeed(81);  // twice the default multiplier
    u.run();
    const std::vector<Micros> expected = {40ms, 40ms};
    EXPECT_EQ(u.gaps(), expected);
}

TEST(Upload, NoDelaysWhenDeclinedOrSetToZero) {
    for (const auto& [answer, zero] : {std::pair{"N", false}, std::pair{"Y", true}, std::pair{"x", true}}) {
        Upload u("AB\r\nC", answer);
        if (zero) {
            u.w.config().set_charDelay(0);
            u.w.config().set_lineDelay(0);
        }
        u.run();
        EXPECT_EQ(u.sent(), "AB\r\nC") << answer;
        EXPECT_EQ(u.w.elapsed(), 0us) << answer;
    }
}

TEST(Upload, AnyAnswerButNTurnsTheDelaysOn) {
    Upload u("A", "x");
    u.run();
    EXPECT_EQ(u.w.elapsed(), 40ms);  // before the A and before the Ctrl-Z
    EXPECT_NE(afterBanner(u.w).find(kDelayQuestion + "X\r\n"), std::string::npos);
}

TEST(Upload, EndsAtTheFirstCtrlZ) {
    Upload u(
        "AB\x1A"
        "CD\r\n",
        "N");
    u.run();
    EXPECT_EQ(u.sent(), "AB");
    EXPECT_NE(afterBanner(u.w).find("AB" + kCompleted + kResumed), std::string::npos);
}

TEST(Upload, AFileWithoutCtrlZIsSentUpToItsEnd) {
    std::string file;
    for (int i = 0; i < 300; ++i) file += static_cast<char>('a' + i % 26);
    Upload u(file, "N");
    u.run();
    EXPECT_EQ(u.sent(), file);
}

TEST(Upload, AnXoffHoldsItUntilXon) {
    Upload u("ABCD", "N");
    u.w.remote.onReceive([&u](Remote& r, uint8_t b) {
        u.arrivals.push_back({static_cast<char>(b), r.now()});
        if (b == 'B') {
            r.send("\x93");  // XOFF with bit 7 set
            r.send("z\x11", 5s);
        }
    });
    u.run();
    EXPECT_EQ(u.sent(), "ABCD");
    ASSERT_EQ(u.arrivals.size(), 4u);
    EXPECT_EQ(u.arrivals[1].at, 0s);
    EXPECT_EQ(u.arrivals[2].at, 5s);
    // What the remote sends during the upload is neither shown nor kept.
    EXPECT_EQ(count(afterBanner(u.w), "z"), 0u);
}

TEST(Upload, AnXoffDuringAPauseHoldsAtOnce) {
    Upload u("A\rB", "Y");
    u.w.remote.onReceive([&u](Remote& r, uint8_t b) {
        u.arrivals.push_back({static_cast<char>(b), r.now()});
        if (b == '\r') {
            r.send("\x13", 100ms);
            r.send("\x11", 3s);
        }
    });
    u.run();
    ASSERT_EQ(u.arrivals.size(), 3u);
    // 20 ms, A, 20 ms, CR, then 500 ms of line pause with 2.9 s of XOFF in it, 20 ms, B.
    EXPECT_EQ(u.arrivals[2].at, 40ms + 500ms + 2900ms + 20ms);
}

TEST(Upload, WithoutXoffTestingAnXoffIsNotActedOn) {
    Upload u("ABCD", "N");
    u.w.config().set_xoffTesting(0);
    u.w.remote.onReceive([](Remote& r, uint8_t b) {
        if (b == 'A') r.send("\x13");
    });
    u.run();
    EXPECT_EQ(u.sent(), "ABCD");
    EXPECT_EQ(u.w.elapsed(), 0us);
    // The XOFF is thrown away with the rest of the receiver on the way back.
    EXPECT_TRUE(afterBanner(u.w).ends_with(kResumed));
}

TEST(Upload, XonWaitHoldsEveryCrForXonInsteadOfTheLineDelay) {
    Upload u("A\rB\rC", "Y");
    u.w.config().set_xonWait(0xFF);
    u.w.remote.onReceive([&u](Remote& r, uint8_t b) {
        u.arrivals.push_back({static_cast<char>(b), r.now()});
        if (b == '\r') r.send("\x11", 2s);
    });
    u.run();
    EXPECT_EQ(u.sent(), "A\rB\rC");
    const std::vector<Micros> expected = {20ms, 20ms, 2s + 20ms, 20ms, 2s + 20ms};
    EXPECT_EQ(u.gaps(), expected);
}

TEST(Upload, CtlXEndsOneXonWaitAndASecondStopsTheUpload) {
    Upload u("A\rB\rC", "N");
    u.w.config().set_xonWait(0xFF);
    u.w.keysAt(1s, "\x18");  // ends the wait after the first CR
    u.w.keysAt(2s, "\x18");  // ends the wait after the second
    u.run();
    EXPECT_EQ(u.sent(), "A\rB\rC");

    Upload stop("A\rBCDEFG", "N");
    stop.w.config().set_xonWait(0xFF);
    stop.w.keysAt(1s, "\x18\x18");
    stop.run();
    // The first CTL-X ends the wait, the second is read right after it: stopped.
    EXPECT_EQ(stop.sent(), "A\r");
    EXPECT_TRUE(afterBanner(stop.w).ends_with("A\r" + kResumed));
}

TEST(Upload, CtlXWhileSendingStopsWithoutCompletedMessage) {
    Upload u("ABCDEF", "Y");
    u.w.keysAt(50ms, "q\x18");  // one key is read after each byte; others are dropped
    u.run();
    EXPECT_EQ(u.sent(), "ABCD");
    EXPECT_TRUE(afterBanner(u.w).ends_with("ABCD" + kResumed));
}

TEST(Upload, ABlankLineReturnsToTerminalModeAtOnce) {
    World w;
    w.remote.sendAt(1s, "before");
    w.keysAt(2s, "\x14");
    w.keysAfter("(RET to quit): ", "\r");
    w.remote.sendAt(3s, "shown");
    w.run({"L"});
    EXPECT_EQ(afterBanner(w), "before" + kNamePrompt + "\r\n" + kResumed + "shown");
}

TEST(Upload, ReceivedCharactersWaitingAtTheEndAreDiscarded) {
    Upload u("AB", "N");
    u.w.config().set_xoffTesting(0);
    u.w.remote.onReceive([](Remote& r, uint8_t) { r.send("e"); });
    u.run();
    EXPECT_TRUE(afterBanner(u.w).ends_with(kResumed));
}

TEST(Upload, AFileThatCannotBeOpenedIsAskedForAgain) {
    World w;
    w.writeFile('A', "UP.TXT", "ok");
    w.keys("\x14");
    w.keysAfter("(RET to quit): ", "nofile.txt\r");
    w.keysAfter("(RET to quit): ", "up.txt\r");
    w.keysAfter("(Y/N): ", "N");
    w.run({"T"});
    EXPECT_EQ(w.remote.received(), "ok");
    EXPECT_NE(afterBanner(w).find(kNamePrompt + "NOFILE.TXT\r\n\r\n\x07++ FILE NAME ERROR ++ \r\n" + kNamePrompt +
                                  "UP.TXT\r\n"),
              std::string::npos);
}

TEST(Upload, KeepsTheModeAndTheCaptureGoingAfterwards) {
    World w;
    w.writeFile('A', "UP.TXT", "up");
    w.keys("\x19\x14");
    w.keysAfter("(RET to quit): ", "up.txt\r");
    w.keysAfter("(Y/N): ", "N");
    w.remote.sendAt(1s, "in");
    w.keysAt(2s, "k\x05");
    w.keysAfter("COMMAND: ", "WRT\r");
    w.run({"E", "CAP.TXT"});
    // The upload itself is not captured; what follows is, in E mode.
    EXPECT_EQ(w.readFile('A', "CAP.TXT")->substr(0, 4), "ink\x1A");
    EXPECT_EQ(w.remote.received(), "upink");
}

}  // namespace
}  // namespace vandro::sim
