/*
 * Turns the argument list into a PlatformOptions and checks the parts of it that depend on the
 * file system. The parse goes once from left to right and ends at the first word that is not an
 * option; that word and all after it are kept unread for the program. Faults travel as optional
 * strings, where a value is the message and nullopt means success. takeDeviceWord and
 * checkDriveDirectories work on the filled structure, so they have to come after the parse.
 */
#include "command/platform_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "files/bdos.h"
#include "terminal/charset.h"

namespace vandro {

std::string usageText() {
    return "usage: vandro [--line DEVICE|modem] [--speed BPS] [--flow none|rtscts] [--direct]\n"
           "              [--drive X=DIR]... [--patch FILE] [--modem-book FILE]\n"
           "              [--nolock] [--8bit] [--charset cp437] [--1k] [--no-zmodem-auto]\n"
           "              [--help] [--version] [--] [COMMAND [FILE...]]\n";
}

namespace {

std::optional<std::string> parseDrive(const std::string& value, PlatformOptions& out) {
    // The length test comes first so that value[1] exists; it also refuses "C=", which has no
    // directory.
    if (value.size() < 3 || value[1] != '=') return "--drive wants X=DIR, got '" + value + "'";
    char letter = value[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > Bdos::lastDriveLetter)
        return "--drive: drive letter must be A-" + std::string(1, Bdos::lastDriveLetter) + ", got '" +
               std::string(1, value[0]) + "'";
    // "c=/tmp" is stored as the pair (2, "/tmp"). A letter given twice is not refused here: both
    // pairs stay, in the order given.
    out.drives.emplace_back(letter - 'A', value.substr(2));
    return std::nullopt;
}

// Plain decimal digits only: no sign, no blank, no other base.
std::optional<std::string> parseSpeed(const std::string& value, PlatformOptions& out) {
    unsigned rate = 0;
    const char* end = value.data() + value.size();
    const bool digitsOnly = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    const auto [stop, error] = std::from_chars(value.data(), end, rate);
    // A number too large for unsigned comes back as an error and is not wrapped into range.
    // out.speed is written only after every test has passed, so a bad value leaves it as it was.
    if (!digitsOnly || error != std::errc() || stop != end || rate < kLowestSpeed || rate > kHighestSpeed)
        return "--speed wants a rate of " + std::to_string(kLowestSpeed) + " to " + std::to_string(kHighestSpeed) +
               " bits per second, got '" + value + "'";
    out.speed = rate;
    return std::nullopt;
}

std::optional<std::string> parseFlow(const std::string& value, PlatformOptions& out) {
    if (value != "none" && value != "rtscts") return "--flow wants none or rtscts, got '" + value + "'";
    out.rtsCts = value == "rtscts";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parsePlatformOptions(const std::vector<std::string>& args, PlatformOptions& out) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes both "--speed=9600" and "--speed 9600". The second form moves i past the value, so
        // call it once per option. The next argument is taken whatever it looks like: "--line
        // --direct" names "--direct" as the line. Here nullopt means that no value was there,
        // while "--line=" yields an empty string, which is why callers test for both.
        auto value = [&](const std::string& name) -> std::optional<std::string> {
            const std::string prefix = name + "=";
            if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
            if (a == name && i + 1 < args.size()) return args[++i];
            return std::nullopt;
        };
        // The '=' is part of the match, so "--lines" is not taken for "--line" but ends as an
        // unknown option.
        auto is = [&](const std::string& name) { return a == name || a.rfind(name + "=", 0) == 0; };
        if (a == "--") {
            // The "--" itself is dropped, and what follows is kept even where it begins with '-'.
            out.words.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            return std::nullopt;
        }
        if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--version") {
            out.version = true;
        } else if (a == "--nolock") {
            out.noLock = true;
        } else if (a == "--8bit") {
            out.eightBit = true;
        } else if (a == "--1k") {
            out.longBlocks = true;
        } else if (a == "--no-zmodem-auto") {
            out.zmodemAuto = false;
        } else if (is("--charset")) {
            auto v = value("--charset");
            if (!v || v->empty()) return "--charset needs a name: cp437";
            const auto charset = lineCharsetNamed(*v);
            if (!charset) return "--charset: unknown character set '" + *v + "' (known: cp437)";
            out.charset = *charset;
            // Naming a character set implies the 8-bit terminal, with or without --8bit.
            out.eightBit = true;
        } else if (is("--line")) {
            auto v = value("--line");
            if (!v || v->empty()) return "--line needs a device path or 'modem'";
            out.line = *v;
            out.lineGiven = true;
        } else if (a == "--direct") {
            out.direct = true;
        } else if (is("--speed")) {
            auto v = value("--speed");
            if (!v) return "--speed needs a rate in bits per second";
            if (auto fault = parseSpeed(*v, out)) return fault;
        } else if (is("--flow")) {
            auto v = value("--flow");
            if (!v) return "--flow needs none or rtscts";
            if (auto fault = parseFlow(*v, out)) return fault;
        } else if (is("--drive")) {
            auto v = value("--drive");
            if (!v) return "--drive needs X=DIR";
            if (auto fault = parseDrive(*v, out)) return fault;
        } else if (is("--patch")) {
            auto v = value("--patch");
            if (!v || v->empty()) return "--patch needs a file";
            out.patchFile = *v;
        } else if (is("--modem-book")) {
            auto v = value("--modem-book");
            if (!v || v->empty()) return "--modem-book needs a file";
            out.modemBook = *v;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" has length 1, so it misses this branch and counts as a word.
            return "unknown option '" + a + "'";
        } else {
            // Options after the first word are no longer ours: "--1k S --direct" sets longBlocks,
            // leaves direct false and gives the words "S" and "--direct".
            out.words.assign(args.begin() + static_cast<long>(i), args.end());
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void takeDeviceWord(PlatformOptions& options, const std::function<bool(const std::string&)>& isCharacterDevice) {
    if (options.lineGiven || options.words.empty()) return;
    const std::string& first = options.words.front();
    // The '/' test runs first, so the device check is asked only about words that look like paths.
    if (first.find('/') == std::string::npos || !isCharacterDevice(first)) return;
    // first refers into words, so it must be copied before the erase below destroys it.
    options.line = first;
    options.lineGiven = true;
    options.words.erase(options.words.begin());
}

// stat follows symbolic links, so a link to a device counts as one. A path that cannot be examined
// gives false, not an error.
bool isCharacterDevice(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

std::optional<std::string> checkDriveDirectories(const PlatformOptions& options) {
    for (const auto& [drive, directory] : options.drives) {
        struct stat info {};
        // Turns the stored number back into its letter for the message: 2 becomes 'C'.
        const std::string named = "--drive " + std::string(1, static_cast<char>('A' + drive)) + "=" + directory;
        if (::stat(directory.c_str(), &info) != 0) return named + ": " + std::strerror(errno);
        if (!S_ISDIR(info.st_mode)) return named + ": not a directory";
    }
    return std::nullopt;
}

}  // namespace vandro
