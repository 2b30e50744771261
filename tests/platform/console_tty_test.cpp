/*
 * Exercises the console over real descriptors: a pseudo-terminal, where the test holds the far end
 * and can inspect the terminal settings, and plain pipes, where raw mode does not apply. Keys
 * written at the far end are collected through pollKeys and takeKey; output goes through write and
 * flush and is read back there. Raw mode has to be entered before bytes are exchanged on the
 * pseudo-terminal, or its line discipline would alter them.
 */
#include "platform/console_tty.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/raw_console.h"
#include "sim/pty_pair.h"

namespace vandro {
namespace {

using test::expectRaw;
using test::PtyPair;
using test::sameSettings;
using test::settingsOf;
using namespace std::chrono_literals;

// Takes a key only after pollKeys reports one. Empty polls are counted over the whole call, so
// after 300 of them, about 3 s, it returns what it has instead of hanging.
std::string readKeys(ConsoleTty& tty, size_t count) {
    std::string got;
    for (int idle = 0; got.size() < count && idle < 300;) {
        if (tty.pollKeys()) {
            got.push_back(static_cast<char>(tty.takeKey()));
        } else {
            ++idle;
            std::this_thread::sleep_for(10ms);
        }
    }
    return got;
}

TEST(ConsoleTty, RawModeIsAppliedOnAPtyConsoleAndTheSettingsFoundComeBack) {
    PtyPair console;
    const termios found = settingsOf(console.slave);
    ASSERT_NE(found.c_lflag & ICANON, 0u);
    {
        ConsoleTty tty(console.slave, console.slave);
        tty.enterRaw();
        EXPECT_TRUE(tty.isRaw());
        expectRaw(settingsOf(console.slave));
        tty.restore();
        EXPECT_TRUE(sameSettings(settingsOf(console.slave), found));
        // Left raw on leaving the block, so the destructor has to put the settings back.
        tty.enterRaw();
        expectRaw(settingsOf(console.slave));
    }
    EXPECT_TRUE(sameSettings(settingsOf(console.slave), found));
}

TEST(ConsoleTty, KeysAndOutputPassUnchangedInRawMode) {
    PtyPair console;
    ConsoleTty tty(console.slave, console.slave);
    tty.enterRaw();
    // CR, Ctrl-C, XON, XOFF, Ctrl-Z, Ctrl-\, DEL, LF, 0xFF: none is taken by the tty.
    const std::string keys = "\r\x03\x11\x13\x1a\x1c\x7f\n\xff";
    console.send(keys);
    EXPECT_EQ(readKeys(tty, keys.size()), keys);

    const std::string screen = "A\nB\r\nC\t\x1b[H";
    tty.write(screen);
    tty.flush();
    EXPECT_EQ(console.receive(screen.size()), screen);
}

TEST(ConsoleTty, APipeConsoleWorksWithoutRawModeAndEnds) {
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    {
        ConsoleTty tty(input[0], output[1]);
        EXPECT_FALSE(tty.inputIsTty());
        EXPECT_NO_THROW(tty.enterRaw());
        ASSERT_EQ(write(input[1], "hi\n", 3), 3);
        close(input[1]);
        // Bytes already in the pipe outlive its closed writer; the end shows only once they are
        // taken.
        EXPECT_EQ(readKeys(tty, 3), "hi\n");
        EXPECT_FALSE(tty.pollKeys());
        EXPECT_TRUE(tty.inputEnded());

        tty.write("out\r\n");
        tty.flush();
        char got[8] = {};
        EXPECT_EQ(read(output[0], got, sizeof got), 5);
        EXPECT_STREQ(got, "out\r\n");
    }
    close(input[0]);
    close(output[0]);
    close(output[1]);
}

TEST(ConsoleTty, AScriptOnAPipeEndsEachLineInOneReturn) {
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    {
        ConsoleTty tty(input[0], STDOUT_FILENO);
        tty.takeLineFeedAsReturn();
        // LF alone, CR LF, CR alone, empty lines, and a CR LF split over two reads.
        const std::string first = "DIR\nA\r\nB\r\rC\r";
        ASSERT_EQ(write(input[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
        EXPECT_EQ(readKeys(tty, 11), "DIR\rA\rB\r\rC\r");
        // The first LF completes the CR that ended the previous write and yields nothing, leaving
        // D and two returns.
        ASSERT_EQ(write(input[1], "\nD\n\n", 4), 4);
        close(input[1]);
        EXPECT_EQ(readKeys(tty, 3), "D\r\r");
        EXPECT_FALSE(tty.pollKeys());
        EXPECT_TRUE(tty.inputEnded());
    }
    close(input[0]);
}

TEST(ConsoleTty, OutputWaitsForASlowConsoleAndDropsNothing) {
    PtyPair console;
    ConsoleTty tty(console.slave, console.slave);
    tty.enterRaw();
    const std::string screen = test::patternBytes(256 * 1024);
    std::string got;
    // The reader must run before the write: the pty holds far less than 256 KiB, so write would
    // otherwise wait for room.
    std::thread slowReader = test::slowReader(console, got, screen.size(), 1024, 100us);
    tty.write(screen);
    tty.flush();
    slowReader.join();
    EXPECT_EQ(got.size(), screen.size());
    EXPECT_EQ(test::firstDifference(got, screen), std::string::npos);
}

}  // namespace
}  // namespace vandro
