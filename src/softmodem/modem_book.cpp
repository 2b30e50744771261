/*
 * Turns the text of a number directory into entries and resolves dialled strings against them.
 * Parsing goes line by line: split into words, read number, host and kind, then check for a
 * repeated number; the first bad line ends it with a message and no book. Book numbers and dialled
 * strings pass through the same stripping, which is what lets them be compared as plain strings. A
 * number without an entry is tried as an IPv4 address written in digits.
 */
#include "softmodem/modem_book.h"

#include <cctype>
#include <unordered_map>

#include "platform/bounded_file.h"

namespace vandro::softmodem {

namespace {

// Four octets of kOctetDigits each; digits beyond these are the port.
constexpr size_t kAddressDigits = 12;
constexpr size_t kOctetDigits = 3;
constexpr unsigned kMaxOctet = 255;
constexpr unsigned kMaxPort = 65535;

bool isDialCharacter(char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#'; }

// Empty text counts as not being digits, which is how parsePort refuses "host:" with nothing after
// the colon.
bool allDigits(std::string_view text) {
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return !text.empty();
}

// Decimal value of a digit string, or nothing above `limit`.
std::optional<unsigned> decimal(std::string_view digits, unsigned limit) {
    unsigned value = 0;
    // The limit is checked after each digit, so value is never above it when multiplied and a long
    // string cannot overflow: with 65535 the largest intermediate is 655359. The characters must
    // already be known to be digits.
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > limit) return std::nullopt;
    }
    return value;
}

std::optional<uint16_t> parsePort(std::string_view text) {
    if (!allDigits(text)) return std::nullopt;
    auto value = decimal(text, kMaxPort);
    // Port 0 is refused, but leading zeros are not: "0023" gives 23.
    if (!value || *value == 0) return std::nullopt;
    return static_cast<uint16_t>(*value);
}

bool isHostNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool isBracketedCharacter(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

// A message around a word of the book, built by appending: a short literal joined
// to a temporary string with + makes GCC's optimiser see an overlapping copy.
std::string quoting(std::string_view before, std::string_view word, std::string_view after) {
    std::string message;
    message.reserve(before.size() + word.size() + after.size());
    message.append(before).append(word).append(after);
    return message;
}

// The words are views into `line`, so its text must outlive them. A carriage return counts as
// white space, so a book with CR LF line ends reads the same.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i == start) break;
        std::string_view word = line.substr(start, i - start);
        // Only the first character of a word matters: "555#1" is a number, while "#5551" at the
        // start of a line makes the whole line a comment.
        if (word.front() == '#') break;
        words.push_back(word);
    }
    return words;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// HOST[:PORT] or [V6]:PORT into `target`; returns "" or what is wrong.
std::string parseHostPort(std::string_view word, DialTarget& target, bool& portGiven) {
    std::string_view host = word;
    std::string_view port;
    portGiven = false;
    // front() needs a non-empty word; wordsOf yields no other kind.
    if (word.front() == '[') {
        size_t close = word.find(']');
        if (close == std::string_view::npos) return "no ']' after the IPv6 address";
        host = word.substr(1, close - 1);
        std::string_view rest = word.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return quoting("'", rest, "' after the IPv6 address");
        if (!rest.empty()) port = rest.substr(1), portGiven = true;
        for (char c : host)
            if (!isBracketedCharacter(c)) return quoting("bad IPv6 address '", host, "'");
    } else {
        size_t colon = word.find(':');
        if (colon != std::string_view::npos) {
            // Without brackets a second colon is ambiguous: in "::1:23" the port could not be told
            // from the address.
            if (word.find(':', colon + 1) != std::string_view::npos) return "an IPv6 address goes in brackets";
            host = word.substr(0, colon);
            port = word.substr(colon + 1);
            portGiven = true;
        }
        for (char c : host)
            if (!isHostNameCharacter(c)) return quoting("bad host name '", host, "'");
    }
    if (host.empty()) return "no host before the port";
    target.host = std::string(host);
    // With no port given, target.port keeps its default. "host:" counts as given and fails as a
    // bad port.
    if (portGiven) {
        auto value = parsePort(port);
        if (!value) return quoting("bad port '", port, "' (1-65535)");
        target.port = *value;
    }
    return "";
}

std::string parseKind(std::string_view word, DialTarget& target) {
    std::string kind = lowered(word);
    if (kind == "telnet")
        target.telnet = true;
    else if (kind == "raw")
        target.telnet = false;
    else
        return quoting("unknown kind '", word, "' (telnet or raw)");
    return "";
}

// One non-empty line into `entry`; returns "" or what is wrong with it.
std::string parseEntry(const std::vector<std::string_view>& words, ModemBookEntry& entry) {
    entry.number = dialledNumber(words[0]);
    if (entry.number.empty()) return quoting("number '", words[0], "' has no digits, '*' or '#'");
    if (words.size() < 2) return "no host after the number";
    bool portGiven = false;
    if (auto error = parseHostPort(words[1], entry.target, portGiven); !error.empty()) return error;
    // The kind implied by the port has to be set before the optional third word is read, as that
    // word overrides it: "host:2323 telnet" ends as telnet, "host:2323" alone as raw.
    entry.target.telnet = entry.target.port == kTelnetPort;
    if (words.size() >= 3)
        if (auto error = parseKind(words[2], entry.target); !error.empty()) return error;
    if (words.size() > 3) return quoting("unexpected '", words[3], "' after the kind");
    return "";
}

std::string lineMessage(unsigned line, const std::string& what) {
    return "modem book line " + std::to_string(line) + ": " + what;
}

}  // namespace

// The pointer leads into `entries` and goes stale when that vector is changed.
const ModemBookEntry* ModemBook::find(std::string_view number) const {
    for (const auto& entry : entries)
        if (entry.number == number) return &entry;
    return nullptr;
}

Result<ModemBook> parseModemBook(std::string_view text) {
    ModemBook book;
    // Number to its line: a long book is checked for repeats in one pass.
    std::unordered_map<std::string, unsigned> listed;
    unsigned lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then lies past
        // text.size() and the loop ends.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        auto words = wordsOf(line);
        // Blank and comment lines have been counted by now, so messages give the line's true place
        // in the book.
        if (words.empty()) continue;
        ModemBookEntry entry;
        entry.line = lineNumber;
        std::string error = parseEntry(words, entry);
        if (error.empty()) {
            const auto [earlier, isNew] = listed.try_emplace(entry.number, lineNumber);
            if (!isNew)
                error = "number " + entry.number + " is already listed on line " + std::to_string(earlier->second);
        }
        if (!error.empty()) return Failure{lineMessage(lineNumber, error)};
        book.entries.push_back(std::move(entry));
    }
    return book;
}

Result<ModemBook> loadModemBook(const std::string& path) {
    const Result<std::string> text = readRegularFile(path, kModemBookLimit);
    if (!text) return Failure{"modem book " + path + ": " + text.error()};
    return parseModemBook(*text);
}

std::string dialledNumber(std::string_view dialled) {
    std::string number;
    for (char c : dialled)
        if (isDialCharacter(c)) number.push_back(c);
    return number;
}

std::optional<DialTarget> addressFromDigits(std::string_view number) {
    if (number.size() < kAddressDigits || !allDigits(number)) return std::nullopt;
    DialTarget target;
    for (size_t octet = 0; octet < 4; ++octet) {
        auto value = decimal(number.substr(octet * kOctetDigits, kOctetDigits), kMaxOctet);
        if (!value) return std::nullopt;
        if (octet > 0) target.host.push_back('.');
        target.host += std::to_string(*value);
    }
    std::string_view port = number.substr(kAddressDigits);
    if (!port.empty()) {
        auto value = parsePort(port);
        if (!value) return std::nullopt;
        target.port = *value;
    }
    target.telnet = target.port == kTelnetPort;
    return target;
}

std::optional<DialTarget> resolveDialled(const ModemBook& book, std::string_view dialled) {
    std::string number = dialledNumber(dialled);
    // The book comes first, so a listed number of twelve digits reaches its entry even if it also
    // spells an address.
    if (const auto* entry = book.find(number)) return entry->target;
    return addressFromDigits(number);
}

}  // namespace vandro::softmodem
