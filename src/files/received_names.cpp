#include "files/received_names.h"

#include <algorithm>
#include <array>

#include "files/fcb.h"

namespace vandro::bdos {

namespace {

constexpr char kReplacement = '_';
constexpr char kNumberMark = '~';

constexpr std::array<std::string_view, 10> kDevices = {"CON", "AUX", "PRN",    "NUL",    "LST",
                                                       "PUN", "RDR", "CLOCK$", "CONIN$", "CONOUT$"};

std::string upperText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool isControl(uint8_t c) { return c < ' ' || c == 0x7F; }
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The last part of a path, or nothing when the path ends in a separator.
std::optional<std::string_view> lastComponent(std::string_view sent) {
    if (sent.empty() || isSeparator(sent.back())) return std::nullopt;
    const size_t cut = sent.find_last_of("/\\");
    return cut == std::string_view::npos ? sent : sent.substr(cut + 1);
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// One part (name or type) in the name set: dots dropped, each run of bit-7 bytes or of
// characters a name may not hold one '_', upper case.
std::string cleanPart(std::string_view part) {
    std::string out;
    bool replacing = false;
    for (const char ch : part) {
        const auto c = static_cast<uint8_t>(ch);
        if (c == '.') continue;
        if (isNameCharacter(c)) {
            out += ch;
            replacing = false;
        } else if (!replacing) {
            out += kReplacement;
            replacing = true;
        }
    }
    return upperText(out);
}

struct Parts {
    std::string name, type;
};

// The component split at its last dot after the leading dots, each part cleaned.
Parts cleanParts(std::string_view component) {
    while (!component.empty() && component.front() == '.') component.remove_prefix(1);
    const size_t dot = component.rfind('.');
    if (dot == std::string_view::npos) return {cleanPart(component), ""};
    return {cleanPart(component.substr(0, dot)), cleanPart(component.substr(dot + 1))};
}

std::string dotted(std::string_view name, std::string_view type) {
    std::string text(name);
    if (!type.empty()) {
        text += '.';
        text += type;
    }
    return text;
}

// The name when `text` is a plain 8.3 name that no device holds.
std::optional<ReceivedName> plainName(const std::string& text, bool shortened) {
    const auto name = cpmNameOfHost(text);
    if (!name) return std::nullopt;
    const std::string_view namePart = std::string_view(text).substr(0, text.find('.'));
    if (isDeviceName(namePart)) return std::nullopt;
    return ReceivedName{*name, hostNameOf(*name), shortened};
}

// NAME~N.TYP for the smallest N whose name is free.
std::optional<ReceivedName> numberedName(const Parts& parts, const std::function<bool(std::string_view)>& taken) {
    const std::string type = parts.type.substr(0, fcb::typeLength);
    for (int number = 1; number <= kMaxShortNumber; ++number) {
        const std::string suffix = kNumberMark + std::to_string(number);
        const std::string prefix = parts.name.substr(0, fcb::nameLength - suffix.size());
        // No device name holds a '~', so this fails only for a name outside the set,
        // which nothing made here is: it is the last check before a name reaches the drive.
        auto name = plainName(dotted(prefix + suffix, type), true);
        if (!name) return std::nullopt;
        if (!taken(name->text)) return name;
    }
    return std::nullopt;
}

std::optional<ReceivedName> refuse(std::string* refusal, std::string_view why) {
    if (refusal) *refusal = "++ Name refused: " + std::string(why) + " ++";
    return std::nullopt;
}

}  // namespace

bool isDeviceName(std::string_view namePart) {
    const std::string name = upperText(namePart);
    if (std::find(kDevices.begin(), kDevices.end(), name) != kDevices.end()) return true;
    const bool numberedPort = name.size() == 4 && (name.starts_with("COM") || name.starts_with("LPT"));
    return numberedPort && name[3] >= '0' && name[3] <= '9';
}

std::optional<ReceivedName> driveNameFor(std::string_view sent, const std::function<bool(std::string_view)>& taken,
                                         std::string* refusal) {
    const auto last = lastComponent(sent);
    if (!last) return refuse(refusal, "no file name");
    if (std::any_of(last->begin(), last->end(), [](char c) { return isControl(static_cast<uint8_t>(c)); }))
        return refuse(refusal, "control character in the name");
    const std::string_view component = trimBlanks(*last);
    if (component == "." || component == "..") return refuse(refusal, "names a directory");
    if (std::all_of(component.begin(), component.end(), [](char c) { return c == '.' || c == ' '; }))
        return refuse(refusal, "no file name");

    const std::string exact = upperText(component);
    if (auto name = plainName(exact, component != sent)) return name;

    const Parts parts = cleanParts(component);
    if (auto name = plainName(dotted(parts.name, parts.type), true); name && !taken(name->text)) return name;
    if (auto name = numberedName(parts, taken)) return name;
    return refuse(refusal, "no free short name");
}

}  // namespace vandro::bdos
