// The XMODEM receive path fed line bytes in the simulated world.
//
// Mode byte even: the line bytes come as timed chunks whatever the program sends.
// Mode byte odd: a scripted sender answers the program, and the input chooses the
// file and how each frame goes wrong: bit flips in its data and check bytes (as many
// as the check is sure to catch: three under a CRC, one under the checksum), a frame
// cut short or lost, noise between frames, a cancel, a late answer. The file must
// come out exact or not at all; anything else aborts the run as a finding.
#include <algorithm>
#include <cstdlib>

#include "fuzz_input.h"
#include "sim/xmodem_peer.h"

namespace {

using namespace vandro;
using namespace std::chrono_literals;

// The command word: R with up to two of its option letters. B (batch) only for line
// bytes: a single-file sender that answers the batch's every name request and every
// name-byte ACK with a record, at once, floods the simulated line without end (the
// batch exchange has its own target).
std::string commandWord(fuzz::Input& in, bool batchAllowed) {
    static constexpr char kOptions[] = "ABDLOQRSVX01";
    std::string word = "R";
    const uint8_t pick = in.byte();
    if (pick & 0x80) {
        const char option = kOptions[(pick & 0x0F) % 12];
        word += option == 'B' && !batchAllowed ? 'A' : option;
    }
    if (pick & 0x40) word += kOptions[(pick >> 4 & 0x03) + 8];
    return word;
}

constexpr size_t kCrcFrameSize = 3 + 128 + 2;

// Bytes that never start or end anything on the line.
char noiseByte(uint8_t b) {
    switch (b) {
        case sim::kSoh:
        case sim::kEot:
        case sim::kCan: return 'x';
        default: return static_cast<char>(b);
    }
}

std::string alterFrame(fuzz::Input& ops, std::string frame) {
    const uint8_t op = ops.byte(0);
    switch (op >> 5) {
        case 0:
        case 1:
        case 2: return frame;
        case 3: {  // bit flips after the header: up to three under a CRC, one under a checksum
            const int flips = frame.size() == kCrcFrameSize ? 1 + op % 3 : 1;
            for (int i = 0; i < flips; ++i) {
                const size_t at = 3 + ops.byte() % (frame.size() - 3);
                frame[at] = static_cast<char>(frame[at] ^ (1 << (ops.byte() & 7)));
            }
            return frame;
        }
        case 4: return frame.substr(0, ops.byte() % frame.size());  // cut short
        case 5: return "";                                          // lost
        case 6: {                                                   // noise before the frame
            std::string noise = ops.bytes(op & 0x0F);
            for (char& c : noise) c = noiseByte(static_cast<uint8_t>(c));
            return noise + frame;
        }
        default: return op & 1 ? std::string(2, static_cast<char>(sim::kCan)) : frame;
    }
}

void scriptedSender(fuzz::Input& in, sim::World& w, const std::string& word) {
    const size_t size = in.word() % 4096;
    const std::string data = in.bytes(size);
    sim::XmodemSender sender(w.remote, data);
    const uint8_t flags = in.byte();
    sender.checksumOnly = flags & 1;
    sender.startRequestsIgnored = flags >> 1 & 3;
    // A late answer, but never as late as the receiver's time-out: an answer that
    // crosses a repeated request gets a second ACK, which the protocol cannot tell
    // from the next record's.
    sender.replyDelay = fuzz::pause(std::min(flags >> 3, 10));
    sender.alter = [&in](int, int, const std::string& frame) { return alterFrame(in, frame); };
    fuzz::runBounded(w, {word, "IN.BIN"});
    const auto file = w.readFile('A', "IN.BIN");
    if (!file || *file == sim::padToRecords(data)) return;
    // A damaged file may stand while the program still asks what to do about the
    // errors; once it reports the end or is back at its prompt, it must be gone.
    const std::string screen = w.screen();
    if (screen.find("Transfer completed") != std::string::npos || fuzz::atPrompt(screen)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    sim::World w;
    const uint8_t mode = in.byte();
    const std::string word = commandWord(in, !(mode & 1));
    if (mode & 1) {
        scriptedSender(in, w, word);
    } else {
        fuzz::scheduleChunks(in, w, 100ms);
        fuzz::runBounded(w, {word, "IN.BIN"});
    }
    return 0;
}
