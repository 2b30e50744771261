// The dialer (CAL) against a modem whose every answer the input writes: after each
// dial command the next result text (any bytes: verbose or digit results, lines
// that never end, noise), after a pause, and keys at the redial question. Odd mode
// byte: line bytes and keys as timed chunks whatever the program sends. Whatever
// the modem says, the program dials only what it was given: every command it sends
// before a connection is "ATD", the method letter, a blank and dialling characters.
//
// Mode byte: bit 0 timed chunks, bits 1-2 the entry (a typed number, a library key,
// a dial list, one the input spells), bit 3 tone dialling, bit 4 8-bit terminal.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "modem/dialer_fixture.h"

namespace {

using namespace vandro;
using namespace std::chrono_literals;

class FuzzedModem {
public:
    FuzzedModem(sim::World& w, fuzz::Input& in) : in_(in) {
        w.remote.onReceive([this](sim::Remote& r, uint8_t b) { take(r, b); });
    }

private:
    void take(sim::Remote& r, uint8_t b) {
        if (b != '\r') {
            pending_ += static_cast<char>(b);
            return;
        }
        const std::string command = pending_;
        pending_.clear();
        if (command.rfind("ATD", 0) != 0 || command.find('\b') != std::string::npos) return;
        const uint8_t pause = in_.byte(0x0C);
        const std::string result = in_.counted();
        if (!result.empty()) r.send(result, fuzz::pause(pause));
    }

    fuzz::Input& in_;
    std::string pending_;
};

constexpr std::string_view kEntryCharacters = "0123456789*#,-/<>RPTAZBCx .()";

bool isDialling(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == ','; }

// Every dial command the line carried before a connection was shown.
void checkDialCommands(const std::string& sent, const std::string& screen) {
    if (screen.find("CONNECTED") != std::string::npos || screen.find("Terminal-mode") != std::string::npos) return;
    size_t at = 0;
    while ((at = sent.find("ATD", at)) != std::string::npos) {
        if (at + 5 > sent.size()) return;
        if (sent[at + 4] != ' ') std::abort();
        size_t i = at + 5;
        while (i < sent.size() && isDialling(sent[i])) ++i;
        if (i < sent.size() && sent[i] != '\r' && sent[i] != '\b') std::abort();
        at = i;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    sim::World w;
    sim::putTestLibrary(w.config());
    const uint8_t mode = in.byte();
    if (mode & 8) w.config().set_dialMethod('T');
    w.program().terminal.eightBit = mode & 0x10;
    std::string entry;
    switch (mode >> 1 & 3) {
        case 0: entry = "555-0123"; break;
        case 1: entry = "B"; break;
        case 2: entry = "A/C/D"; break;
        default:
            // What may stand in an entry typed at the dialer's prompt, without the
            // keys that end or cancel the line.
            for (char c : in.bytes(in.byte() % 32))
                entry += kEntryCharacters[static_cast<uint8_t>(c) % kEntryCharacters.size()];
            break;
    }
    w.keys(entry + "\r");
    if (mode & 1) {
        fuzz::scheduleChunks(in, w, 100ms);
        fuzz::runBounded(w, {"C"});
        return 0;
    }
    // The answers at the redial questions, then the modem's results.
    const std::string answers = in.bytes(in.byte() % 6);
    for (char a : answers) w.keysAfter(sim::kRedialQuestion, std::string(1, a));
    FuzzedModem modem(w, in);
    fuzz::runBounded(w, {"C"});
    checkDialCommands(w.remote.received(), w.screen());
    return 0;
}
