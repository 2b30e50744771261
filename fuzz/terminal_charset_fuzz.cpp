// Terminal mode with the 8-bit line (--8bit) or the PC character set (--charset
// cp437), fed any line bytes and keys as timed chunks, in the modes a session meets:
// plain, echo (E), local echo (L), and with a capture open. Under cp437 the keys are
// what a UTF-8 keyboard types (each key byte from 0x80 up stands for that CP437
// character's UTF-8 form), so everything on the screen must be UTF-8 too: every line
// byte from 0x80 up shows as a whole character, never as a stray byte.
//
// Mode byte: bit 0 cp437 (else --8bit), bits 1-2 the command line, then chunks.
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "terminal/charset.h"

namespace {

using namespace vandro;
using namespace std::chrono_literals;

const std::vector<std::vector<std::string>> kCommandLines = {{"T"}, {"E"}, {"L"}, {"T", "CAPT.TXT"}};

std::string asUtf8Keys(const std::string& keys) {
    std::string out;
    for (unsigned char c : keys) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        uint8_t utf8[3];
        const size_t length = cp437ToUtf8(c, utf8);
        out.append(reinterpret_cast<const char*>(utf8), length);
    }
    return out;
}

bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i++]);
        if (c < 0x80) continue;
        const size_t more = c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : 0;
        if (more == 0 || i + more > s.size()) return false;
        for (size_t k = 0; k < more; ++k)
            if ((static_cast<unsigned char>(s[i++]) & 0xC0) != 0x80) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    sim::World w;
    const uint8_t mode = in.byte();
    const bool cp437 = mode & 1;
    w.program().terminal.eightBit = true;
    w.program().terminal.charset = cp437 ? LineCharset::cp437 : LineCharset::asIs;
    Micros at(0);
    while (!in.empty()) {
        const uint8_t tag = in.byte();
        at += fuzz::pause(tag);
        const std::string chunk = in.counted();
        if (tag & 0x80)
            w.keysAt(at, cp437 ? asUtf8Keys(chunk) : chunk);
        else
            w.remote.sendAt(at, chunk);
    }
    fuzz::runBounded(w, kCommandLines[mode >> 1 & 3]);
    if (cp437 && !validUtf8(w.screen())) std::abort();
    return 0;
}
