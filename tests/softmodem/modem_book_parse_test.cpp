// The modem book: good lines and their defaults, comments, malformed lines named by
// their line number, and numbers that spell an IPv4 address.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "softmodem/modem_book.h"

namespace vandro::softmodem {
namespace {

TEST(ModemBook, ReadsEntriesWithTheirDefaults) {
    const Result<ModemBook> parsed = parseModemBook(
        "# my systems\n"
        "\n"
        "555-0123   bbs.example.org\n"
        "5550124 127.0.0.1:2323       # a raw test port\n"
        "1 localhost:23 raw\r\n"
        "*70#2 [::1]:6400 TELNET\n"
        "  77  host-name_1:8023 telnet");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const ModemBook& book = *parsed;
    ASSERT_EQ(book.entries.size(), 5u);
    // The third field is true for telnet. With no port and no kind the entry gets port 23 and
    // telnet; port 2323 with no kind is raw. A written kind wins over the port: "localhost:23 raw"
    // stays raw and "[::1]:6400 TELNET" is telnet. The brackets are not part of the stored host.
    const DialTarget expected[] = {
        {"bbs.example.org", 23, true}, {"127.0.0.1", 2323, false},  {"localhost", 23, false},
        {"::1", 6400, true},           {"host-name_1", 8023, true},
    };
    // Numbers are stored without punctuation, so "555-0123" becomes "5550123", while '*' and '#'
    // are kept.
    const char* numbers[] = {"5550123", "5550124", "1", "*70#2", "77"};
    const unsigned lines[] = {3, 4, 5, 6, 7};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(book.entries[i].number, numbers[i]);
        EXPECT_EQ(book.entries[i].target, expected[i]) << i;
        EXPECT_EQ(book.entries[i].line, lines[i]);
    }
    // Stops the test here on a miss, since the next line dereferences the result.
    ASSERT_NE(book.find("5550124"), nullptr);
    EXPECT_EQ(book.find("5550124")->target.port, 2323);
    // A number matches only as a whole: "555" begins two of the entries and still finds nothing.
    EXPECT_EQ(book.find("555"), nullptr);
}

struct BadBook {
    const char* text;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its message
// instead of dumping the struct's bytes.
void PrintTo(const BadBook& b, std::ostream* os) { *os << b.message; }

class ModemBookErrors : public ::testing::TestWithParam<BadBook> {};

// The whole message is compared, so the line number and the quoted text must both be exact.
TEST_P(ModemBookErrors, NameTheLine) {
    const Result<ModemBook> book = parseModemBook(GetParam().text);
    EXPECT_FALSE(book.ok());
    EXPECT_EQ(book.error(), GetParam().message);
}

const BadBook kBadBooks[] = {
    {"1 a\n2 b\n3\n", "modem book line 3: no host after the number"},
    {"# c\nabc host\n", "modem book line 2: number 'abc' has no digits, '*' or '#'"},
    {"1 host:0\n", "modem book line 1: bad port '0' (1-65535)"},
    {"1 host:65536\n", "modem book line 1: bad port '65536' (1-65535)"},
    {"1 host:\n", "modem book line 1: bad port '' (1-65535)"},
    {"1 host:2x\n", "modem book line 1: bad port '2x' (1-65535)"},
    {"1 :23\n", "modem book line 1: no host before the port"},
    {"1 ::1\n", "modem book line 1: an IPv6 address goes in brackets"},
    {"1 [::1\n", "modem book line 1: no ']' after the IPv6 address"},
    {"1 [::1]x\n", "modem book line 1: 'x' after the IPv6 address"},
    {"1 [zz]\n", "modem book line 1: bad IPv6 address 'zz'"},
    {"1 ho/st\n", "modem book line 1: bad host name 'ho/st'"},
    {"\n\n1 host ftp\n", "modem book line 3: unknown kind 'ftp' (telnet or raw)"},
    {"1 host raw extra\n", "modem book line 1: unexpected 'extra' after the kind"},
    {"12 a\n3 b\n1-2 c\n", "modem book line 3: number 12 is already listed on line 1"},
};

INSTANTIATE_TEST_SUITE_P(Table, ModemBookErrors, ::testing::ValuesIn(kBadBooks));

TEST(ModemBook, LoadsAFileAndNamesOneItCannotRead) {
    const std::string path = ::testing::TempDir() + "modem_book_test.txt";
    {
        // The inner block ends the stream's life, which flushes and closes the file before
        // loadModemBook reads it.
        std::ofstream out(path);
        out << "42 127.0.0.1:4242\n";
    }
    const Result<ModemBook> book = loadModemBook(path);
    ASSERT_TRUE(book.ok()) << book.error();
    ASSERT_EQ(book->entries.size(), 1u);
    EXPECT_EQ(book->entries[0].target, (DialTarget{"127.0.0.1", 4242, false}));
    // With the file gone, the same path serves for the failing load, whose message ends in the
    // system's text for a missing file.
    std::remove(path.c_str());
    EXPECT_EQ(loadModemBook(path).error(), "modem book " + path + ": No such file or directory");
}

// Letters, blanks, brackets, hyphens, dots and commas all drop out, wherever they stand.
TEST(DialledNumber, KeepsDigitsStarAndHash) { EXPECT_EQ(dialledNumber("T 1-(800) 555.01,23*#W"), "18005550123*#"); }

// `target` is compared only when `valid` is true, so the refused cases leave it empty.
struct AddressCase {
    const char* dialled;
    bool valid;
    DialTarget target;
};

// The quotes keep the empty number visible in a failure message.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.dialled << '"'; }

class AddressRule : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressRule, TwelveDigitsAreAnAddress) {
    // The book is empty, so a target can come only from the digits themselves.
    ModemBook book;
    auto target = resolveDialled(book, GetParam().dialled);
    ASSERT_EQ(target.has_value(), GetParam().valid) << GetParam().dialled;
    if (target) {
        EXPECT_EQ(*target, GetParam().target);
    }
}

// The first twelve digits are four octets of three, and what follows is the port.
// "1270000000012323" splits into 127, 000, 000, 001 and 2323. Without a port, or with 23, the call
// is telnet; another port makes it raw. Leading zeros are decimal padding: 010 is 10, and 065535
// is port 65535.
const AddressCase kAddresses[] = {
    {"127000000001", true, {"127.0.0.1", 23, true}},
    {"127-000-000-001", true, {"127.0.0.1", 23, true}},
    {"1270000000012323", true, {"127.0.0.1", 2323, false}},
    {"12700000000123", true, {"127.0.0.1", 23, true}},
    {"010020030040", true, {"10.20.30.40", 23, true}},
    {"127000000001065535", true, {"127.0.0.1", 65535, false}},
    {"12700000000", false, {}},         // eleven digits
    {"256000000001", false, {}},        // an octet above 255
    {"1270000000010", false, {}},       // port 0
    {"127000000001065536", false, {}},  // port above 65535
    {"1270000000*1", false, {}},        // not all digits
    {"", false, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, AddressRule, ::testing::ValuesIn(kAddresses));

TEST(AddressRule, TheBookComesFirst) {
    const Result<ModemBook> book = parseModemBook("127000000001 localhost:2000\n");
    ASSERT_TRUE(book.ok()) << book.error();
    EXPECT_EQ(resolveDialled(*book, "127 000 000 001"), (DialTarget{"localhost", 2000, false}));
}

}  // namespace
}  // namespace vandro::softmodem
