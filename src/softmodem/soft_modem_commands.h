// The built-in modem's command state: command lines assembled from the bytes the
// program writes, and what a line asks for.
//
// A line starts with "AT" (either case) and ends with S3 (CR); S5 (backspace) takes
// back the last character, "AT" included, so a line rubbed out entirely and its CR
// answer nothing. Bytes before "AT", LF and other control characters are not part of
// a line; "A/" repeats the last line at once. Everything is echoed under E1, a
// rub-out as BS SP BS. A line longer than kMaxCommandLine answers ERROR.
//
// Commands (spaces anywhere are ignored): E Q V M L X H Z O D S &D &C &F, and P T B
// as no-ops. D takes the rest of the line as the dial string, Z ends the line, and
// the first command that fails answers ERROR with the ones before it in effect.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "softmodem/soft_modem_settings.h"

namespace vandro::softmodem {

inline constexpr size_t kMaxCommandLine = 255;

class CommandLineEditor {
public:
    enum class Event { none, execute, repeat };

    // One byte from the program; its echo (under E1) is appended to `echo`.
    Event take(uint8_t byte, const ModemSettings& settings, std::string& echo);
    // The line after "AT" once take() returned execute.
    const std::string& line() const { return line_; }
    bool overflowed() const { return overflowed_; }
    void clear();

private:
    enum class Phase { waitA, waitT, body };
    Event takeInBody(uint8_t byte, const ModemSettings& settings, std::string& echo);
    void rubOut(const ModemSettings& settings, std::string& echo);

    Phase phase_ = Phase::waitA;
    std::string line_;
    bool overflowed_ = false;
};

struct CommandOutcome {
    enum class Ending { ok, error, dial, online, reset };
    Ending ending = Ending::ok;
    bool hangUp = false;      // H, or Z (which also resets the settings)
    std::string dialString;   // for D
    std::string information;  // answers to Sn?, already framed
};

// Runs the commands of one line against `settings`; `connected` says whether a call
// is held (online command state), which O needs and D refuses.
CommandOutcome interpretCommandLine(std::string_view line, ModemSettings& settings, bool connected);

}  // namespace vandro::softmodem
