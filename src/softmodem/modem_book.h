// The built-in modem's directory of numbers: which dialled number reaches which TCP
// host, and how a number that is not listed can still name an IPv4 address.
//
// A book is text, one entry a line: `NUMBER HOST[:PORT] [telnet|raw]`. The number is
// kept as its digits, '*' and '#' (so "555-0123" and "5550123" are the same entry);
// a word that begins with '#' starts a comment, so a whole-line comment is a line
// whose first word begins with '#'. An IPv6 host goes in brackets ("[::1]:2323").
// The port defaults to 23; the kind defaults to telnet on port 23 and raw elsewhere.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vandro::softmodem {

inline constexpr uint16_t kTelnetPort = 23;

struct DialTarget {
    std::string host;
    uint16_t port = kTelnetPort;
    bool telnet = true;

    bool operator==(const DialTarget&) const = default;
};

struct ModemBookEntry {
    std::string number;  // digits, '*' and '#' only
    DialTarget target;
    unsigned line = 0;  // its line in the book, for messages
};

struct ModemBook {
    std::vector<ModemBookEntry> entries;

    const ModemBookEntry* find(std::string_view number) const;
};

// A book from its text, when every line is good; otherwise the failure says
// "modem book line N: ..." for the first malformed line.
Result<ModemBook> parseModemBook(std::string_view text);
// The most a book file may hold: some hundred thousand entries.
inline constexpr size_t kModemBookLimit = size_t{16} << 20;
// The same for a file; a file that cannot be read, is no regular file or is larger
// than kModemBookLimit gives "modem book FILE: reason".
Result<ModemBook> loadModemBook(const std::string& path);

// A dialled string as the book sees it: its digits, '*' and '#' in order.
std::string dialledNumber(std::string_view dialled);
// An unlisted number of twelve digits or more: four octets of three digits, and
// the digits after the twelfth as the port. Nothing when it is no such address.
std::optional<DialTarget> addressFromDigits(std::string_view number);
// Where a dialled string leads: its book entry, else the address it spells.
std::optional<DialTarget> resolveDialled(const ModemBook& book, std::string_view dialled);

}  // namespace vandro::softmodem
