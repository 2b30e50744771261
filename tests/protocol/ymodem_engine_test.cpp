// Our sender against our receiver on a socket pair, clean and through noise.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "port_fixture.h"
#include "protocol/ymodem.h"
#include "ymodem_fault_port.h"

namespace vandro::protocol::test {
namespace {

using namespace std::chrono_literals;
using Files = std::vector<std::pair<std::string, MemoryFile>>;

// Short waits, so that a run through noise takes seconds, not minutes.
YmodemTimings quick() {
    YmodemTimings t;
    t.startInterval = 1s;
    t.senderStart = 5s;
    t.header = 700ms;
    t.withinBlock = 200ms;
    t.answer = 500ms;
    t.quiet = 100ms;
    return t;
}

// i * 7 alone repeats every 256 bytes, which would hide a block lost or taken twice. The i / 251
// term shifts it: with seed 1, byte 0 is 13 and byte 1024 is 17.
std::string pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xFF);
    return data;
}

// 2048 bytes, counting up and down in turn, so that control characters such as CAN and EOT also
// occur as plain data.
std::string everyByte() {
    std::string data;
    for (int round = 0; round < 8; ++round)
        for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(round % 2 ? 255 - b : b));
    return data;
}

// A view that can act when the count reaches a block: the user's CTL-X, say.
class TriggerView final : public View {
public:
    void progress(uint32_t blocks, uint64_t bytes, std::optional<uint64_t>) override {
        lastBytes = bytes;
        // Runs on the thread of the engine that reports, and again if the same count is reported
        // twice, so an action must bear repeating.
        if (blocks == at && action) action();
    }
    void notice(std::string_view text) override { notices.emplace_back(text); }

    uint32_t at = 0;
    std::function<void()> action;
    uint64_t lastBytes = 0;
    std::vector<std::string> notices;
};

// The engines write straight into the sink and views held here, which is why transfer takes it by
// reference and prepare can set them up before the run.
struct Result {
    Outcome sent = Outcome::completed;
    Outcome received = Outcome::completed;
    MemorySink sink;
    std::vector<FileEnd> ends;
    TriggerView sendView;
    TriggerView receiveView;
    uint64_t bytesOnTheWire = 0;
};

struct Pair {
    Files files = {};
    bool streaming = false;
    Faults toReceiver = {};  // what the receiver hears
    Faults toSender = {};    // what the sender hears
    // Called before either engine starts. It gets the line ports beneath the fault ports, as
    // interruptions are read from the line.
    std::function<void(Result&, FdPort& sender, FdPort& receiver)> prepare = {};
};

void transfer(const Pair& setup, Result& run) {
    // A side that has stopped closes its end; the other may still be writing to it.
    signal(SIGPIPE, SIG_IGN);
    auto [a, b] = socketPair();
    FdPort senderLine(a);
    auto receiverLine = std::make_unique<FdPort>(b);
    // FaultPort damages only what is received and sends untouched, so the faults the sender is to
    // hear belong on the sender's own port.
    FaultPort senderPort(senderLine, setup.toSender);
    auto receiverPort = std::make_unique<FaultPort>(*receiverLine, setup.toReceiver);
    if (setup.prepare) setup.prepare(run, senderLine, *receiverLine);
    MemorySource source(setup.files);
    // The sender has its own thread and the receiver stays on this one. What the sender writes
    // into run may be read only after the join.
    std::thread sender([&] {
        run.sent = ymodemSend(senderPort, source, run.sendView, {quick()});
        run.bytesOnTheWire = senderLine.sent;
    });
    run.received = ymodemReceive(*receiverPort, run.sink, run.receiveView, {setup.streaming, quick()});
    // The fault port refers to the line, so it goes first. The receiver's end is closed before the
    // join, so that a sender still at work does not wait on an end that nobody reads.
    receiverPort.reset();
    receiverLine.reset();
    sender.join();
    run.ends = source.ends;
}

// The last few things a side said, for a failure's message.
std::string lastNotices(const TriggerView& view) {
    std::string text;
    const size_t from = view.notices.size() > 6 ? view.notices.size() - 6 : 0;
    for (size_t i = from; i < view.notices.size(); ++i) text += view.notices[i] + " | ";
    return text;
}

void expectAllArrived(const Files& files, const Result& run) {
    EXPECT_EQ(run.sent, Outcome::completed) << lastNotices(run.sendView);
    EXPECT_EQ(run.received, Outcome::completed) << lastNotices(run.receiveView);
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_EQ(run.sink.completed.size(), files.size());
    for (const auto& [name, file] : files) {
        const auto got = run.sink.files.find(name);
        ASSERT_NE(got, run.sink.files.end()) << name;
        EXPECT_EQ(got->second.data.size(), file.data.size()) << name;
        // Compared as a bool, so a mismatch does not print the whole file into the log.
        EXPECT_TRUE(got->second.data == file.data) << name;
        EXPECT_EQ(got->second.modified, file.modified) << name;
    }
}

// Through noise a file may be lost, never damaged: what the sink kept as complete
// is exact, and a run that says it completed has every file.
void expectExactOrNotComplete(const Files& files, const Result& run) {
    for (const auto& name : run.sink.completed) {
        const auto sent = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == name; });
        // A name that was never sent would mean a damaged header had been accepted.
        ASSERT_NE(sent, files.end()) << name;
        EXPECT_TRUE(run.sink.files.at(name).data == sent->second.data) << name;
    }
    for (const auto& [name, file] : run.sink.files)
        EXPECT_NE(std::find(run.sink.completed.begin(), run.sink.completed.end(), name), run.sink.completed.end())
            << name << " was left behind unfinished";
    if (run.received == Outcome::completed) {
        EXPECT_EQ(run.sink.completed.size(), files.size());
    }
}

// No data at all, exactly one 1K block, one byte more, every byte value, a short text without a
// time, and a file long enough for noise to hit: 74109 bytes together.
Files batchOfOddSizes() {
    return {{"EMPTY", {"", 1000}},
            {"K1.BIN", {pattern(1024, 1), 1577934245}},
            {"K1PLUS.BIN", {pattern(1025, 2), 86400}},
            {"BYTES.BIN", {everyByte(), 1234567890}},
            {"SMALL.TXT", {"hello world\n", std::nullopt}},
            {"BIG.BIN", {pattern(70000, 3), 1700000000}}};
}

TEST(YmodemEngines, ABatchArrivesExactWithSizesAndTimes) {
    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "streaming" : "CRC");
        Pair setup{batchOfOddSizes(), streaming};
        Result run;
        transfer(setup, run);
        expectAllArrived(setup.files, run);
        EXPECT_EQ(run.ends, std::vector<FileEnd>(setup.files.size(), FileEnd::taken));
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(run.sendView.notices.empty()) << run.sendView.notices.front();
        EXPECT_TRUE(run.receiveView.notices.empty()) << run.receiveView.notices.front();
    }
}

TEST(YmodemEngines, TheTailOfAFileGoesIn128ByteBlocks) {
    // Size, then the blocks that carry it: 1029 bytes a 1K block, 133 a short one.
    const std::pair<size_t, uint64_t> cases[] = {
        {100, 133}, {1024, 1029}, {1152, 1029 + 133}, {1153, 1029 + 2 * 133}, {1920, 1029 + 7 * 133}, {1921, 2 * 1029},
    };
    for (const auto& [size, data] : cases) {
        Pair setup{{{"F", {pattern(size, 4), 1}}}};
        Result run;
        transfer(setup, run);
        expectAllArrived(setup.files, run);
        // Block 0, the data, EOT twice (the first is asked again), the closing block 0.
        EXPECT_EQ(run.bytesOnTheWire, 133 + data + 2 + 133) << size;
    }
}

TEST(YmodemEngines, ADeclinedFileIsPassedOverAndTheRestStillArrive) {
    Pair setup{{{"A", {pattern(3000, 5), 1}}, {"B", {pattern(5000, 6), 2}}, {"C", {pattern(10, 7), 3}}}};
    setup.prepare = [](Result& run, FdPort&, FdPort&) { run.sink.declined["B"] = true; };
    Result run;
    transfer(setup, run);
    EXPECT_EQ(run.received, Outcome::completed);
    EXPECT_EQ(run.sink.completed, (std::vector<std::string>{"A", "C"}));
    EXPECT_FALSE(run.sink.files.count("B"));
    EXPECT_TRUE(run.sink.files["C"].data == setup.files[2].second.data);
}

TEST(YmodemEngines, AFullDiskCancelsBothSidesAndLeavesNoPartFile) {
    Pair setup{{{"A", {pattern(1000, 8), 1}}, {"B", {pattern(50000, 9), 2}}}};
    // A's 1000 bytes fit and B's 50000 cannot, so the first file is complete before the second
    // fails.
    setup.prepare = [](Result& run, FdPort&, FdPort&) { run.sink.capacity = 20000; };
    Result run;
    transfer(setup, run);
    // The side with the full disk reports its own reason; the other learns only that it was
    // cancelled.
    EXPECT_EQ(run.received, Outcome::diskFull);
    EXPECT_EQ(run.sent, Outcome::cancelledByRemote);
    EXPECT_EQ(run.sink.completed, std::vector<std::string>{"A"});
    EXPECT_FALSE(run.sink.files.count("B"));
    EXPECT_EQ(run.ends, (std::vector<FileEnd>{FileEnd::taken, FileEnd::unsent}));
}

TEST(YmodemEngines, CtlXOnEitherSideCancelsTheOther) {
    struct Case {
        bool streaming;
        bool atReceiver;
    };
    for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(std::string(c.streaming ? "streaming, " : "CRC, ") + (c.atReceiver ? "receiver" : "sender"));
        Pair setup{{{"A", {pattern(200000, 10), 1}}}, c.streaming};
        setup.prepare = [c](Result& run, FdPort& sender, FdPort& receiver) {
            TriggerView& view = c.atReceiver ? run.receiveView : run.sendView;
            FdPort& port = c.atReceiver ? receiver : sender;
            // 200000 bytes take some 195 long blocks, so a count of 20 falls well inside the file.
            view.at = 20;
            // port refers to a line owned by transfer, which lives as long as the engine using it,
            // so the action may still use it after prepare has returned.
            view.action = [&port] { port.interrupt = Interruption::userCancel; };
        };
        Result run;
        transfer(setup, run);
        EXPECT_EQ(c.atReceiver ? run.received : run.sent, Outcome::cancelledByUser);
        EXPECT_EQ(c.atReceiver ? run.sent : run.received, Outcome::cancelledByRemote);
        EXPECT_TRUE(run.sink.files.empty());
        EXPECT_TRUE(run.sink.completed.empty());
    }
}

TEST(YmodemEngines, NoiseOnTheDataIsRecoveredFromInCrcMode) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        Pair setup{batchOfOddSizes()};
        // Four kinds of fault at 5e-5 each come to 2e-4 a byte, which hits nearly one 1K block in
        // five. The answers reach the sender intact, so every file can be demanded.
        setup.toReceiver = {seed, 5e-5, 5e-5, 5e-5, 5e-5};
        Result run;
        transfer(setup, run);
        expectAllArrived(setup.files, run);
        // Shows that the noise did hit; without this a quiet run would pass as a recovery.
        EXPECT_FALSE(run.receiveView.notices.empty());
    }
}

TEST(YmodemEngines, NoiseBothWaysLeavesEveryFileExactOrNotComplete) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        Pair setup{batchOfOddSizes()};
        setup.toReceiver = {seed, 1e-4, 1e-4, 1e-4, 1e-4};
        // Answers are only a few bytes, so their rate is a hundred times higher, or they would
        // hardly be touched. With answers damaged too a run may give up, so only exactness is
        // demanded.
        setup.toSender = {seed + 100, 0.01, 0.01, 0.01, 0.01};
        Result run;
        transfer(setup, run);
        expectExactOrNotComplete(setup.files, run);
    }
}

TEST(YmodemEngines, NoiseEndsAStreamingTransferWithTheDamagedFileNotKept) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        Pair setup{{{"A", {pattern(40000, 11), 1}}, {"B", {pattern(40000, 12), 2}}}, true};
        // Flips alone, about 8 to be expected in 80000 bytes. Streaming has no way to ask for a
        // block again, so the first damaged one ends the transfer.
        setup.toReceiver = {seed, 1e-4, 0, 0, 0};
        Result run;
        transfer(setup, run);
        EXPECT_EQ(run.received, Outcome::tooManyErrors);
        EXPECT_EQ(run.sent, Outcome::cancelledByRemote);
        expectExactOrNotComplete(setup.files, run);
        EXPECT_NE(std::find(run.receiveView.notices.begin(), run.receiveView.notices.end(), "++ Streaming error ++"),
                  run.receiveView.notices.end());
    }
}

}  // namespace
}  // namespace vandro::protocol::test
