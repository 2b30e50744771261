// The built-in modem's command side: the line editor and the interpreter fed bytes
// directly (settings kept from line to line, dial strings resolved against a book),
// then the same bytes typed at a whole modem in command state with the clock moving
// and DTR dropping, as the program would drive it. No dial leaves the machine (see
// loopback_guard.h).
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "loopback_guard.h"
#include "softmodem/modem_book.h"
#include "softmodem/soft_modem.h"
#include "softmodem/soft_modem_commands.h"
#include "sim/hand_clock.h"
#include "sim/line_look.h"

namespace {

using namespace vandro;
using namespace vandro::softmodem;
using namespace std::chrono_literals;

const ModemBook& book() {
    static const ModemBook b = [] {
        Result<ModemBook> made = parseModemBook("555-0123 127.0.0.1:1 raw\n*70 [::1]:9 telnet\n#1 localhost\n");
        if (!made) std::abort();
        return std::move(made).value();
    }();
    return b;
}

void interpret(const std::string& bytes, bool connected) {
    ModemSettings settings;
    CommandLineEditor editor;
    std::string echo;
    for (char c : bytes) {
        if (editor.take(static_cast<uint8_t>(c), settings, echo) != CommandLineEditor::Event::execute) continue;
        const CommandOutcome outcome = interpretCommandLine(editor.line(), settings, connected);
        if (outcome.ending == CommandOutcome::Ending::dial) (void)resolveDialled(book(), outcome.dialString);
        for (ModemResult r : {ModemResult::ok, ModemResult::connect, ModemResult::noCarrier, ModemResult::busy})
            echo += resultText(settings, r, 2400);
        editor.clear();
    }
}

// The bytes typed at a modem; a byte 0xFE takes the next as a pause of the clock,
// 0xFD drops DTR for the next byte's pause.
void typeAtModem(const std::string& bytes) {
    test::HandClock clock;
    SoftModem modem(clock, book());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        if ((b == 0xFE || b == 0xFD) && i + 1 < bytes.size()) {
            if (b == 0xFD) modem.setModemControl(false, true);
            clock.advance(fuzz::pause(static_cast<uint8_t>(bytes[++i])));
            modem.setModemControl(true, true);
        } else {
            test::writeByte(modem, b);
        }
        modem.flush();
        modem.service();
        while (test::lookForBytes(modem)) (void)test::readByte(modem);
    }
    clock.advance(10s);
    modem.service();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    interpret(bytes, data[0] & 1);
    typeAtModem(bytes);
    return 0;
}
