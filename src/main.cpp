// vandro: platform options, then the program.
#include <cstdio>

#include "command/platform_options.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    vandro::PlatformOptions options;
    if (auto fault = vandro::parsePlatformOptions(args, options)) {
        std::fprintf(stderr, "vandro: %s\n%s", fault->c_str(), vandro::usageText().c_str());
        return 2;
    }
    return 0;
}
