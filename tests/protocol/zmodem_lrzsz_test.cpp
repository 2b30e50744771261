// The engines against the real lrzsz programs on a raw pty: sz sending to our
// receiver, our sender feeding rz, with the options that change what goes on the line.
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "sim/temp_dir.h"
#include "zmodem_fixture.h"

namespace vandro::protocol::test {
namespace {

using Files = std::vector<std::pair<std::string, MemoryFile>>;

// The shell's command -v fails for a program it cannot find, so the result is 0 only with both
// installed. The tests skip themselves otherwise.
bool haveLrzsz() { return system("command -v sz >/dev/null && command -v rz >/dev/null") == 0; }

// Puts the hard cases for escaping in one file: each byte value, a long run of pluses, a CR right
// after an @, and three CANs in a row, which are data here and must not add up to a cancel.
std::string everyByte() {
    std::string data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
    return data + std::string(300, '+') + "@\r\x18\x18\x18";
}

Files sample() {
    return {{"big.bin", {patterned(200000, 11), 1577934245}},
            {"empty.txt", {"", 1600000000}},
            {"bytes.bin", {everyByte(), 1234567890}}};
}

// Each file needs a modified time, since the optional is dereferenced without a check. The time is
// set in whole seconds, so the receiver can be held to exactly the same value.
void writeFiles(const vandro::test::TempDir& dir, const Files& files) {
    for (const auto& [name, file] : files) {
        dir.write(name, file.data);
        const utimbuf times{*file.modified, *file.modified};
        utime(dir.file(name).c_str(), &times);
    }
}

std::vector<std::string> withNames(std::vector<std::string> argv, const Files& files) {
    for (const auto& entry : files) argv.push_back(entry.first);
    return argv;
}

// Among sz's options, -e escapes control characters, -8 tries 8 KiB blocks, -w sets a window and
// -o asks for the 16-bit CRC. The last two cases keep sz plain and change what our receiver asks
// for instead.
TEST(ZmodemLrzsz, OurReceiverTakesWhatSzSendsWithEachOfItsOptions) {
    if (!haveLrzsz()) GTEST_SKIP() << "lrzsz is not installed";
    const struct {
        std::vector<std::string> sz;
        ZmodemReceiveOptions receive;
    } cases[] = {
        {{"sz"}, {}},
        {{"sz", "-e"}, {}},
        {{"sz", "-8"}, {}},
        {{"sz", "-w", "4096"}, {}},
        {{"sz", "-o"}, {}},
        {{"sz"},
         [] {
             ZmodemReceiveOptions o;
             o.escapeControls = true;
             return o;
         }()},
        {{"sz"},
         [] {
             ZmodemReceiveOptions o;
             o.fullDuplex = false;
             o.bufferSize = 4096;
             return o;
         }()},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& word : c.sz) what += word + " ";
        SCOPED_TRACE(what + (c.receive.escapeControls ? "(escaped)" : "") + (c.receive.fullDuplex ? "" : "(small)"));
        const vandro::test::TempDir dir;
        const Files files = sample();
        writeFiles(dir, files);
        PeerProcess sz(withNames(c.sz, files), dir.path());
        LookingPort port(sz.takeMaster());
        MemorySink sink;
        RecordingView view;
        // The receiver runs on this thread while sz runs as its own process. sz can only finish
        // once the receiver has answered its closing frame, so wait comes after.
        EXPECT_EQ(zmodemReceive(port, sink, view, c.receive), Outcome::completed);
        EXPECT_EQ(sz.wait(), 0);
        for (const auto& [name, file] : files) {
            ASSERT_TRUE(sink.files.count(name)) << name;
            // Comparing inside EXPECT_TRUE makes a failure print the file's name and not 200000
            // bytes of data.
            EXPECT_TRUE(sink.files[name].data == file.data) << name;
            EXPECT_EQ(sink.files[name].modified, file.modified) << name;
        }
        EXPECT_EQ(sink.completed.size(), files.size());
    }
}

TEST(ZmodemLrzsz, SzResumeContinuesOurPartialFile) {
    if (!haveLrzsz()) GTEST_SKIP() << "lrzsz is not installed";
    const vandro::test::TempDir dir;
    const Files files = {{"long.bin", {patterned(150000, 4), 1577934245}}};
    writeFiles(dir, files);
    PeerProcess sz({"sz", "-r", "long.bin"}, dir.path());
    LookingPort port(sz.takeMaster());
    MemorySink sink;
    sink.files["long.bin"].data = files[0].second.data.substr(0, 40000);
    sink.partial["long.bin"] = true;
    uint64_t arrived = 0;
    // The fault hook changes nothing here and only counts. With 40000 bytes already in the sink,
    // 110000 are left to send, so the limit of 150000 leaves room for headers, CRCs and escapes
    // but not for a fresh start.
    port.fault = [&](uint8_t*, size_t& count) { arrived += count; };
    RecordingView view;
    EXPECT_EQ(zmodemReceive(port, sink, view, {}), Outcome::completed);
    EXPECT_EQ(sz.wait(), 0);
    EXPECT_TRUE(sink.files["long.bin"].data == files[0].second.data);
    EXPECT_LT(arrived, 150000u);
}

// A missing file gives nullopt, which differs from each sample file's time, so the caller's
// comparison fails instead of reading an unset status.
std::optional<int64_t> modifiedTime(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_mtime;
}

TEST(ZmodemLrzsz, RzTakesWhatOurSenderSends) {
    if (!haveLrzsz()) GTEST_SKIP() << "lrzsz is not installed";
    const struct {
        std::vector<std::string> rz;
        ZmodemSendOptions send;
    } cases[] = {
        {{"rz"}, {}},
        {{"rz", "-e"}, {}},
        {{"rz"},
         [] {
             ZmodemSendOptions o;
             o.escapeControls = true;
             return o;
         }()},
        {{"rz"},
         [] {
             ZmodemSendOptions o;
             o.largestSubpacket = 8192;
             return o;
         }()},
        {{"rz"},
         [] {
             ZmodemSendOptions o;
             o.window = 4096;
             return o;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rz.size() > 1 ? c.rz[1] : "(sender options)");
        const vandro::test::TempDir dir;
        const Files files = sample();
        PeerProcess rz(c.rz, dir.path());
        LookingPort port(rz.takeMaster());
        MemorySource source(files);
        RecordingView view;
        EXPECT_EQ(zmodemSend(port, source, view, c.send), Outcome::completed);
        EXPECT_EQ(rz.wait(), 0);
        // One entry is expected for each file, in the order offered, the empty file included.
        EXPECT_EQ(source.ends, std::vector<FileEnd>(files.size(), FileEnd::taken));
        for (const auto& [name, file] : files) {
            EXPECT_EQ(dir.read(name), file.data) << name;
            EXPECT_EQ(modifiedTime(dir.file(name)), file.modified) << name;
        }
    }
}

TEST(ZmodemLrzsz, RzContinuesAPartialFileWhenEitherSideAsks) {
    if (!haveLrzsz()) GTEST_SKIP() << "lrzsz is not installed";
    for (const bool senderAsks : {true, false}) {
        SCOPED_TRACE(senderAsks ? "ZCRESUM" : "rz -r");
        const vandro::test::TempDir dir;
        const Files files = {{"long.bin", {patterned(150000, 4), 1577934245}}};
        dir.write("long.bin", files[0].second.data.substr(0, 40000));
        PeerProcess rz(senderAsks ? std::vector<std::string>{"rz"} : std::vector<std::string>{"rz", "-r"}, dir.path());
        LookingPort port(rz.takeMaster());
        MemorySource source(files);
        RecordingView view;
        ZmodemSendOptions options;
        // Just one side asks in each round: with rz -r the sender's own resume stays off, so the
        // request has to come from rz.
        options.resume = senderAsks;
        EXPECT_EQ(zmodemSend(port, source, view, options), Outcome::completed);
        EXPECT_EQ(rz.wait(), 0);
        EXPECT_EQ(dir.read("long.bin"), files[0].second.data);
    }
}

TEST(ZmodemLrzsz, RzSkipsAFileItHasAndTheNextStillArrives) {
    if (!haveLrzsz()) GTEST_SKIP() << "lrzsz is not installed";
    const vandro::test::TempDir dir;
    // rz without options leaves an existing file alone and declines the offer. That counts as a
    // normal end for the session: both sides still report success, and only the file's own entry
    // in ends says declined.
    dir.write("have.txt", "mine");
    const Files files = {{"have.txt", {"theirs", 1}}, {"new.txt", {"fresh", 1577934245}}};
    PeerProcess rz({"rz"}, dir.path());
    LookingPort port(rz.takeMaster());
    MemorySource source(files);
    RecordingView view;
    EXPECT_EQ(zmodemSend(port, source, view, {}), Outcome::completed);
    EXPECT_EQ(rz.wait(), 0);
    EXPECT_EQ(source.ends, (std::vector<FileEnd>{FileEnd::declined, FileEnd::taken}));
    EXPECT_EQ(dir.read("have.txt"), "mine");
    EXPECT_EQ(dir.read("new.txt"), "fresh");
    EXPECT_NE(std::find(view.notices.begin(), view.notices.end(), "++ Skipped by receiver ++"), view.notices.end());
}

TEST(ZmodemLrzsz, NoiseFromSzLeavesTheFileExactOrTheTransferUnfinished) {
    if (!haveLrzsz()) GTEST_SKIP() << "lrzsz is not installed";
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        const vandro::test::TempDir dir;
        const Files files = {{"noisy.bin", {patterned(300000, seed), 1577934245}}};
        writeFiles(dir, files);
        PeerProcess sz({"sz", "noisy.bin"}, dir.path());
        LookingPort port(sz.takeMaster());
        // The noise sits on what our port reads, so it damages sz's frames while our replies reach
        // sz as they were sent.
        port.fault = seededNoise(seed, 30000);
        MemorySink sink;
        RecordingView view;
        const Outcome outcome = zmodemReceive(port, sink, view, {});
        // The exit status is not checked. The call only lets sz finish before the next round.
        sz.wait();
        // A file the sink lists as completed must be exact even if the session as a whole ended
        // otherwise.
        if (outcome == Outcome::completed || !sink.completed.empty()) {
            EXPECT_TRUE(sink.files["noisy.bin"].data == files[0].second.data);
        }
        EXPECT_EQ(outcome, Outcome::completed);
    }
}

// A CTL-X in the middle of a file: the peer hears the cancel and exits on its own, and
// what arrived of the file is kept.
TEST(ZmodemLrzsz, OurCancelEndsSzAndRz) {
    if (!haveLrzsz()) GTEST_SKIP() << "lrzsz is not installed";
    // 32 << 20 is 33554432 bytes, so the transfer is far from its end when the cancel comes after
    // 500000.
    const Files files = {{"huge.bin", {patterned(32 << 20, 8), 1}}};
    {
        const vandro::test::TempDir dir;
        writeFiles(dir, files);
        PeerProcess sz({"sz", "huge.bin"}, dir.path());
        LookingPort port(sz.takeMaster());
        size_t seen = 0;
        port.fault = [&](uint8_t*, size_t& count) {
            // The hook runs as data comes in, so the interrupt is raised in the middle of the file
            // without a second thread.
            if ((seen += count) > 500000) port.interrupt = Interruption::userCancel;
        };
        MemorySink sink;
        RecordingView view;
        EXPECT_EQ(zmodemReceive(port, sink, view, {}), Outcome::cancelledByUser);
        // Nobody reads the line once the receiver has returned (the program is at its
        // prompt): the receiver itself took what sz still streamed until sz had heard
        // the cancel, so sz is not left blocked in mid-write with the cancel unread.
        EXPECT_GT(sz.wait(15), 0);  // ended, and not as a success
        EXPECT_TRUE(sink.partial.count("huge.bin"));
        EXPECT_TRUE(sink.completed.empty());
    }
    {
        const vandro::test::TempDir dir;
        PeerProcess rz({"rz"}, dir.path());
        LookingPort port(rz.takeMaster());
        MemorySource source(files);
        RecordingView view;
        // zmodemSend holds this thread until it ends, so another one watches the file rz is
        // writing and raises the interrupt at 500000 bytes. exists is asked first because
        // file_size throws for a missing file.
        std::thread cancel([&] {
            while (!std::filesystem::exists(dir.file("huge.bin")) ||
                   std::filesystem::file_size(dir.file("huge.bin")) < 500000)
                usleep(1000);
            port.interrupt = Interruption::userCancel;
        });
        EXPECT_EQ(zmodemSend(port, source, view, {}), Outcome::cancelledByUser);
        // The thread uses dir and port by reference and has to be joined before they go out of
        // scope.
        cancel.join();
        EXPECT_GT(rz.wait(15), 0);
        // An interrupted file gets no entry at all, neither taken nor declined.
        EXPECT_TRUE(source.ends.empty());
    }
}

}  // namespace
}  // namespace vandro::protocol::test
