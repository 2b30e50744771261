// The online escape's guard times, byte by byte on a clock of our own.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "softmodem/soft_modem_escape.h"

namespace vandro::softmodem {
namespace {

using namespace std::chrono_literals;

struct Sent {
    char byte;
    // Counted on the same clock as the restart at 0s, so a first byte at 500ms has only 500ms of
    // silence before it.
    Micros at;
};

struct EscapeCase {
    const char* what;
    std::vector<Sent> bytes;
    Micros guard;
    bool escapes;
};

// gtest finds this by argument-dependent lookup and shows the name instead of a dump of the
// struct's bytes when a case fails.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.what; }

class EscapeGuardTimes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeGuardTimes, DecideTheEscape) {
    const auto& c = GetParam();
    EscapeDetector escape;
    escape.restart(0s);
    for (const auto& sent : c.bytes) escape.take(static_cast<uint8_t>(sent.byte), sent.at, '+', c.guard);
    if (c.escapes) {
        // The detector does not report an escape but the time when it falls due, one guard time
        // after the third character. In the first row the last + comes at 2200ms and the guard is
        // 1s, so 3200ms is expected.
        EXPECT_EQ(escape.due(), c.bytes.back().at + c.guard) << c.what;
    } else {
        EXPECT_EQ(escape.due(), kForever) << c.what;
    }
}

// A gap equal to the guard already counts as silence. With pluses at 2s, 3s and 4s each one is a
// first plus again, so three never gather; with 2s, 3s, 3100ms and 3200ms the last three do, due
// at 4200ms.
const EscapeCase kCases[] = {
    {"silence, +++ quickly", {{'+', 2s}, {'+', 2100ms}, {'+', 2200ms}}, 1s, true},
    {"+++ straight after going online", {{'+', 500ms}, {'+', 600ms}, {'+', 700ms}}, 1s, false},
    {"+++ inside data", {{'a', 2s}, {'+', 2001ms}, {'+', 2002ms}, {'+', 2003ms}}, 1s, false},
    {"a byte after the third", {{'+', 2s}, {'+', 2001ms}, {'+', 2002ms}, {'x', 2500ms}}, 1s, false},
    {"a fourth +", {{'+', 2s}, {'+', 2001ms}, {'+', 2002ms}, {'+', 2003ms}}, 1s, false},
    {"pluses a guard time apart", {{'+', 2s}, {'+', 3s}, {'+', 4s}}, 1s, false},
    {"a late + starts afresh", {{'+', 2s}, {'+', 3s}, {'+', 3100ms}, {'+', 3200ms}}, 1s, true},
    {"shorter guard from S12", {{'x', 0s}, {'+', 200ms}, {'+', 210ms}, {'+', 220ms}}, 200ms, true},
    {"no guard time at all", {{'x', 0s}, {'+', 0s}, {'+', 0s}, {'+', 0s}}, 0s, true},
};

INSTANTIATE_TEST_SUITE_P(Table, EscapeGuardTimes, ::testing::ValuesIn(kCases));

TEST(EscapeGuardTimes, AnEscapeCharacterAbove127TurnsItOff) {
    EscapeDetector escape;
    escape.restart(0s);
    // The timing would pass with +, as 2s of silence comes first and the characters are 1ms apart,
    // so only the value 0xAB can be what prevents the escape.
    for (Micros at : {Micros(2s), Micros(2001ms), Micros(2002ms)}) escape.take(0xAB, at, 0xAB, 1s);
    EXPECT_EQ(escape.due(), kForever);
}

}  // namespace
}  // namespace vandro::softmodem
