// noisy_relay: two pty pairs joined through the seeded fault injector of the transfer
// tests, one stream of faults each way. Prints the two line devices (one a line) for
// the programs at either end, relays until stdin closes or a signal ends it, then
// prints the number of faults it made. NOISY_RELAY_TRACE=FILE writes every chunk to
// FILE as it came and as it went on.
//
//   noisy_relay SEED [KIND=RATE]...   KIND: flip drop insert duplicate protocol burst stall
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "e2e/transfer_relay.h"
#include "relay_pty.h"

namespace {

// NOISY_RELAY_TRACE=FILE: every chunk as it came and as it went on, in hex.
vandro::e2e::ByteFilter traced(const char* direction, vandro::e2e::ByteFilter filter) {
    static FILE* const trace =
        std::getenv("NOISY_RELAY_TRACE") ? std::fopen(std::getenv("NOISY_RELAY_TRACE"), "w") : nullptr;
    if (!trace) return filter;
    return [direction, filter](const std::string& in) {
        std::string out = filter(in);
        const auto show = [direction](const char* way, const std::string& bytes) {
            std::fprintf(trace, "%s %s", direction, way);
            for (unsigned char c : bytes) std::fprintf(trace, " %02X", c);
            std::fprintf(trace, "\n");
        };
        show("in ", in);
        show("out", out);
        std::fflush(trace);
        return out;
    };
}

volatile std::sig_atomic_t stopped = 0;
void stop(int) { stopped = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: noisy_relay SEED [KIND=RATE]...\n");
        return 2;
    }
    const unsigned seed = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    vandro::e2e::NoiseRates rates;
    const std::map<std::string, double*> kinds = {{"flip", &rates.flip},         {"drop", &rates.drop},
                                                  {"insert", &rates.insert},     {"duplicate", &rates.duplicate},
                                                  {"protocol", &rates.protocol}, {"burst", &rates.burst},
                                                  {"stall", &rates.stall}};
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const auto kind = kinds.find(arg.substr(0, eq));
        if (eq == std::string::npos || kind == kinds.end()) {
            std::fprintf(stderr, "noisy_relay: unknown fault '%s'\n", argv[i]);
            return 2;
        }
        *kind->second = std::strtod(arg.c_str() + eq + 1, nullptr);
    }
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    std::signal(SIGPIPE, SIG_IGN);
    RelayPty a("noisy_relay"), b("noisy_relay");
    std::printf("%s\n%s\n", a.name.c_str(), b.name.c_str());
    std::fflush(stdout);
    auto stats = std::make_shared<vandro::e2e::NoiseStats>();
    {
        vandro::e2e::LineBridge bridge(a.master, b.master,
                                       traced("a>b", vandro::e2e::noisyLine(seed * 2, rates, stats)),
                                       traced("b>a", vandro::e2e::noisyLine(seed * 2 + 1, rates, stats)));
        while (!stopped) {
            pollfd p{0, POLLIN, 0};
            if (::poll(&p, 1, 200) == 1) {
                char c;
                if (::read(0, &c, 1) <= 0) break;
            }
        }
    }
    std::printf("faults %d\n", stats->faults.load());
    return 0;
}
