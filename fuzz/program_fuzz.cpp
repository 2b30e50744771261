// The whole program in the simulated world, fed keys and line bytes: timed chunks
// for the keyboard and the line, after an optional command on its command line.
// Drive A is a fresh directory with a few files; drive B exists as well.
#include "fuzz_input.h"

namespace {

using namespace vandro;

// The first byte picks a command line from these (0 and above the list: none).
const std::vector<std::vector<std::string>> kCommandLines = {
    {},    {"R", "IN.TXT"},    {"S", "HELLO.TXT"},        {"RB"}, {"SB", "*.*"}, {"T", "CAPT.TXT"}, {"E"}, {"L"}, {"M"},
    {"C"}, {"RQ", "B:IN.TXT"}, {"SBV", "*.TXT", "B:*.*"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    sim::World w;
    w.writeFile('A', "HELLO.TXT", "Hello, world.\r\n");
    w.writeFile('A', "DATA.BIN", std::string(700, '\x5A'));
    w.drivePath('B');
    const uint8_t pick = in.byte();
    if (pick & 0x80) w.endOfInputWhenDone();
    fuzz::scheduleChunks(in, w);
    fuzz::runBounded(w, kCommandLines[(pick & 0x7F) % kCommandLines.size()]);
    return 0;
}
