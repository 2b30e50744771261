// A noisy line loses nothing: lrzsz's sx sends to vandro, and one vandro to another,
// through a seeded fault injector in both directions. Every transfer ends either
// with the whole file and "[Transfer completed]" or with a cancel and no file; a
// damaged file is never reported complete. (bench/transfer_soak.py runs the same
// relay for a thousand transfers.)
//
// In CRC mode. A one-byte checksum lets about one damaged record in 256 through
// (a dropped and an inserted byte in one record, two flips that cancel), which is
// the protocol's limit and not something a receiver can tell.
#include <gtest/gtest.h>

#include <csignal>

#include "e2e/harness.h"
#include "e2e/transfer_relay.h"

namespace vandro::e2e {
namespace {

constexpr unsigned kSeeds = 40;
constexpr NoiseRates kRates{1.0 / 2000, 1.0 / 4000, 1.0 / 4000};

enum class Ending { completed, cancelled, neither };

Ending waitForEnding(Vandro& v, Millis limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string s = v.screen();
        if (s.find("[Transfer completed]\r\n\x07") != std::string::npos) return Ending::completed;
        if (s.find("++ RECEIVED FILE CANCELLED ++") != std::string::npos &&
            s.find("A>>COMMAND: ", s.find("CANCELLED")) != std::string::npos)
            return Ending::cancelled;
        v.expect("\x07", 100ms);
    }
    return Ending::neither;
}

TEST(TransferNoise, SxToVandroEitherWholeOrCancelled) {
    ASSERT_TRUE(commandExists("sx"));
    int completed = 0, cancelled = 0, faults = 0;
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir home, peerDir;
        LinePty line;
        const std::string data = randomBytes(8192 + seed * 37, seed);
        peerDir.write("SOURCE.BIN", data);
        const std::string image = writePatchImage(home, [](ConfigBlock& b) { b.set_clockSpeed(1); });
        Vandro v({"--line", line.slaveName(), "--nolock", "--patch", image, "R", "IN.BIN"}, home.path());
        ASSERT_TRUE(v.expect("Waiting....."));
        auto stats = std::make_shared<NoiseStats>();
        Peer sx({"sx", "-b", "SOURCE.BIN"}, line.master(), peerDir.path(), noisyLine(seed * 2, kRates, stats),
                noisyLine(seed * 2 + 1, kRates, stats));
        const Ending ending = waitForEnding(v, 90s);
        faults += stats->faults;
        ASSERT_NE(ending, Ending::neither) << v.screen() << sx.stderrText();
        if (ending == Ending::completed) {
            ++completed;
            EXPECT_EQ(home.read("IN.BIN"), paddedToRecords(data)) << v.screen();
        } else {
            ++cancelled;
            EXPECT_FALSE(home.read("IN.BIN").has_value()) << v.screen();
        }
    }
    std::printf("%d completed, %d cancelled, %d faults injected\n", completed, cancelled, faults);
    // The rates are meant to exercise the retries, not to defeat the protocol.
    EXPECT_GT(completed, static_cast<int>(kSeeds) / 2);
}

// Every kind of fault the relay makes, the line stalls and lost bursts included,
// between two vandro processes: the receiver ends exact or cancelled with no file,
// and the sender ends too.
TEST(TransferNoise, VandroToVandroThroughEveryKindOfFault) {
    constexpr NoiseRates kEveryFault{1.0 / 3000, 1.0 / 6000,  1.0 / 6000, 1.0 / 6000,
                                     1.0 / 8000, 1.0 / 20000, 1.0 / 20000};
    int completed = 0;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir sendDir, receiveDir;
        LinePty sendLine, receiveLine;
        LineBridge bridge(sendLine.master(), receiveLine.master(), noisyLine(seed * 2, kEveryFault),
                          noisyLine(seed * 2 + 1, kEveryFault));
        const std::string data = randomBytes(6000 + seed * 333, seed);
        sendDir.write("DATA.BIN", data);
        const auto fast = [](ConfigBlock& b) { b.set_clockSpeed(1); };
        Vandro receiver({"--line", receiveLine.slaveName(), "--nolock", "--patch", writePatchImage(receiveDir, fast),
                         "R", "DATA.BIN"},
                        receiveDir.path());
        ASSERT_TRUE(receiver.expect("Waiting....."));
        Vandro sender(
            {"--line", sendLine.slaveName(), "--nolock", "--patch", writePatchImage(sendDir, fast), "S", "DATA.BIN"},
            sendDir.path());
        const Ending ending = waitForEnding(receiver, 90s);
        ASSERT_NE(ending, Ending::neither) << receiver.screen();
        if (ending == Ending::completed) {
            ++completed;
            EXPECT_EQ(receiveDir.read("DATA.BIN"), paddedToRecords(data)) << receiver.screen();
        } else {
            EXPECT_FALSE(receiveDir.read("DATA.BIN").has_value()) << receiver.screen();
        }
        EXPECT_TRUE(sender.expect("[Transfer completed]", 60s) ||
                    sender.screen().find("CANCELLED") != std::string::npos)
            << sender.screen();
        std::printf("seed %u: %s\n", seed, ending == Ending::completed ? "completed" : "cancelled");
    }
    EXPECT_GT(completed, 0);
}

}  // namespace
}  // namespace vandro::e2e
