// Helpers for the dialer and phone-library scenarios: a modem on the far end of the
// line that answers each dial with a scripted result, and a library of known entries.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config/config_block.h"
#include "sim/sim_world.h"

namespace vandro::sim {

// The modem the dialer talks to: every CR that ends a dial command ("ATD" and the
// method letter, a space, the digits) is answered, `delay` later, with the next of
// `results`; the last one repeats. An empty result leaves the call unanswered. A dial
// cancelled with backspaces is not answered.
class ScriptedModem {
public:
    ScriptedModem(World& w, std::vector<std::string> results, Micros delay = std::chrono::seconds(2))
        : results_(std::move(results)), delay_(delay) {
        w.remote.onReceive([this](Remote& r, uint8_t b) { take(r, b); });
    }

    // The characters after "ATDx " of each answered dial, in order.
    const std::vector<std::string>& dials() const { return dials_; }
    // Called with the dial's number (from 0) and the virtual time of its CR.
    std::function<void(int, Micros)> onDial;

private:
    void take(Remote& r, uint8_t b) {
        if (b != '\r') {
            pending_.push_back(static_cast<char>(b));
            return;
        }
        const std::string command = pending_;
        pending_.clear();
        if (command.rfind("ATD", 0) != 0 || command.find('\b') != std::string::npos) return;
        const int index = static_cast<int>(dials_.size());
        dials_.push_back(command.size() > 5 ? command.substr(5) : std::string());
        if (onDial) onDial(index, r.now());
        const std::string& result = results_[std::min<size_t>(index, results_.size() - 1)];
        if (!result.empty()) r.send(result, delay_);
    }

    std::vector<std::string> results_;
    Micros delay_;
    std::string pending_;
    std::vector<std::string> dials_;
};

// The modem's verbose results as the built-in modem frames them.
inline const std::string kConnect = "\r\nCONNECT 1200\r\n";
inline const std::string kBusy = "\r\nBUSY\r\n";
inline const std::string kNoCarrier = "\r\nNO CARRIER\r\n";

// One library entry in its layout: key, '=', the name, '.' filler, the number last.
inline std::string libraryEntryText(char key, const std::string& name, const std::string& number) {
    std::string entry(kLibraryEntrySize, '.');
    entry[0] = key;
    entry[1] = '=';
    entry.replace(2, name.size(), name);
    entry.replace(kLibraryEntrySize - number.size(), number.size(), number);
    return entry;
}

inline void putLibraryEntry(ConfigBlock& cfg, int k, const std::string& entry) {
    std::copy(entry.begin(), entry.end(), cfg.ptr(offset::phoneLibrary + k * kLibraryEntrySize));
}

inline constexpr char kLibraryKeys[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Entry k: "System kk" dialling 555-01kk.
inline std::string testEntry(int k) {
    char name[16], number[16];
    std::snprintf(name, sizeof name, "System %02d", k);
    std::snprintf(number, sizeof number, "555-01%02d", k);
    return libraryEntryText(kLibraryKeys[k], name, number);
}

inline std::string testDigits(int k) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "55501%02d", k);
    return digits;
}

inline void putTestLibrary(ConfigBlock& cfg) {
    for (int k = 0; k < kLibraryEntries; ++k) putLibraryEntry(cfg, k, testEntry(k));
}

inline const std::string kDialPrompt =
    "\r\nEnter library code or phone number,\r\nHit RET to abort this function now or\r\n"
    "CTL-X quits while dialing or ringing: ";
inline const std::string kRedialQuestion = "\r\n  Redial?  Yes, No, Continuous, Quiet continuous: \x07";
inline const std::string kCommandPrompt = "A>>COMMAND: ";

// The screen from the first occurrence of `marker` on (empty when it never shows).
inline std::string screenFrom(const World& w, const std::string& marker) {
    const std::string s = w.screen();
    const size_t at = s.find(marker);
    return at == std::string::npos ? std::string() : s.substr(at);
}

inline int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace vandro::sim
