// The program's own command line: any argv (the input split at NUL bytes) through
// the option parser, and when it passes, the settings and words as the program
// takes them, run in the simulated world. What the parser accepts is a value the
// program can use: a speed in range, a drive letter of A-P with a directory, a
// charset that brings the 8-bit terminal with it.
#include <cstdlib>
#include <string>
#include <vector>

#include "command/platform_options.h"
#include "fuzz_input.h"
#include "modem/modem_control.h"

namespace {

using namespace vandro;

std::vector<std::string> argvOf(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> args = argvOf(data, size);
    PlatformOptions options;
    const auto fault = parsePlatformOptions(args, options);
    if (fault) {
        if (fault->empty()) std::abort();
        return 0;
    }
    if (options.speed != 0 && (options.speed < kLowestSpeed || options.speed > kHighestSpeed)) std::abort();
    if (options.line.empty()) std::abort();
    for (const auto& [drive, directory] : options.drives)
        if (drive < 0 || drive > 15 || directory.empty()) std::abort();
    if (options.charset != LineCharset::asIs && !options.eightBit) std::abort();
    if (options.words.size() > args.size()) std::abort();
    sim::World w;
    w.program().terminal.eightBit = options.eightBit;
    w.program().terminal.charset = options.charset;
    if (options.speed != 0) chooseLineSpeed(w.program().modem, options.speed);
    w.program().modem.direct = options.direct;
    fuzz::runBounded(w, options.words);
    return 0;
}
