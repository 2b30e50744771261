// Names from the remote side onto a drive: any bytes as the sent name, beside a drive
// that already holds some names. The answer is a refusal with its message, or an 8.3
// name of the CP/M set that the drive shows as itself: no separator, no "..", no
// device, and, unless it is the sent name's own upper case, no name the drive holds.
// The same input gives the same answer.
//
// Input: a count, the drive's names (each a flag byte, then the name counted and
// upper-cased as the drive shows it; flag bit 7 also takes the name's numbered forms
// ~1 up to the flag's low bits), then the sent name (the rest).
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "files/received_names.h"
#include "fuzz_input.h"

namespace {

using namespace vandro;

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The last part of the path, without the blanks around it.
std::string lastPart(const std::string& sent) {
    const size_t cut = sent.find_last_of("/\\");
    std::string last = cut == std::string::npos ? sent : sent.substr(cut + 1);
    last.erase(0, std::min(last.find_first_not_of(' '), last.size()));
    last.erase(last.find_last_not_of(' ') + 1);
    return last;
}

void check(bool holds) {
    if (!holds) std::abort();
}

void checkDriveName(const bdos::ReceivedName& got, const std::string& sent,
                    const std::set<std::string, std::less<>>& drive) {
    const auto again = bdos::cpmNameOfHost(got.text);
    check(again && *again == got.fcbName && bdos::hostNameOf(got.fcbName) == got.text);
    check(got.text.find_first_of("/\\") == std::string::npos && got.text.find("..") == std::string::npos);
    const size_t dot = got.text.find('.');
    const size_t nameLength = dot == std::string::npos ? got.text.size() : dot;
    check(nameLength >= 1 && nameLength <= 8 && (dot == std::string::npos || got.text.size() - dot - 1 <= 3));
    for (const char c : got.text)
        check(c == '.' || (bdos::isNameCharacter(static_cast<uint8_t>(c)) && !(c >= 'a' && c <= 'z')));
    check(!bdos::isDeviceName(got.text.substr(0, nameLength)));
    const bool exact = got.text == upper(lastPart(sent));
    if (!exact) check(got.shortened && drive.count(got.text) == 0);
    if (!got.shortened) check(got.text == upper(sent));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    std::set<std::string, std::less<>> drive;
    const int count = in.byte() % 8;
    for (int i = 0; i < count; ++i) {
        const uint8_t numbered = in.byte();
        const std::string name = upper(in.counted());
        drive.insert(name);
        if (numbered & 0x80) {
            const size_t dot = name.find('.');
            const std::string base = name.substr(0, dot), type = dot == std::string::npos ? "" : name.substr(dot);
            for (int n = 1; n <= (numbered & 0x7F); ++n) {
                const std::string suffix = "~" + std::to_string(n);
                drive.insert(base.substr(0, 8 - suffix.size()) + suffix + type);
            }
        }
    }
    const std::string sent = in.rest();
    const auto taken = [&drive](std::string_view text) { return drive.count(text) > 0; };

    std::string refusal;
    const auto got = bdos::driveNameFor(sent, taken, &refusal);
    std::string again;
    const auto second = bdos::driveNameFor(sent, taken, &again);
    check(got.has_value() == second.has_value());
    const std::string last = lastPart(sent);
    const bool noName = last.empty() || last.find_first_not_of(". ") == std::string::npos;
    const bool control =
        std::any_of(last.begin(), last.end(), [](char c) { return static_cast<uint8_t>(c) < ' ' || c == 0x7F; });
    if (noName || control) check(!got);
    if (!got) {
        check(refusal.starts_with("++ Name refused: ") && refusal.ends_with(" ++") && refusal == again);
        return 0;
    }
    check(second->text == got->text && second->fcbName == got->fcbName && second->shortened == got->shortened);
    checkDriveName(*got, sent, drive);
    return 0;
}
