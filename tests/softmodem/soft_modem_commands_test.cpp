// The built-in modem in command state: what the program types and the exact bytes
// it gets back.
#include <gtest/gtest.h>

#include "softmodem/soft_modem_commands.h"
#include "soft_modem_fixture.h"
#include "sim/line_look.h"

namespace vandro::softmodem {
namespace {

// `reply` is everything the modem sends for `typed`, echo included, from a modem fresh from its
// constructor.
struct Exchange {
    const char* typed;
    const char* reply;
};

// PrintToString escapes CR and backspace, which would otherwise garble the terminal in a failure
// report.
void PrintTo(const Exchange& e, std::ostream* os) { *os << ::testing::PrintToString(std::string(e.typed)); }

class SoftModemCommands : public ::testing::TestWithParam<Exchange> {};

// Each row gets its own modem, so settings changed by one row cannot reach the next.
TEST_P(SoftModemCommands, AnswersExactly) {
    FakeClock clock;
    SoftModem modem(clock, ModemBook{});
    type(modem, GetParam().typed);
    EXPECT_EQ(output(modem), GetParam().reply) << "typed: " << GetParam().typed;
}

// Echo and results share one stream. In "ATE0V0\rAT\rATX9\r" the first line is echoed, then come 0
// for its own OK, 0 for AT and 4 for the error, each ended by CR alone. A setting already applies
// to the result of its own line: Q1 silences its own OK, S4=33 puts '!' in place of LF at once,
// and ATZ answers in words after V0. Q1 does not silence a register's value. Rub-outs beyond the
// start of the line do nothing, as in the ATDP row.
const Exchange kExchanges[] = {
    // Echo, then the verbose result framed by CR LF.
    {"AT\r", "AT\r\r\nOK\r\n"},
    {"at\r", "at\r\r\nOK\r\n"},
    // The line is echoed before E0 takes effect.
    {"ATE0\rAT\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
    // The program's own initialisation string, spaces and all.
    {"AT Q0 E0 M1 S7=12 S0=254\r", "AT Q0 E0 M1 S7=12 S0=254\r\r\nOK\r\n"},
    {"ATE0V0\rAT\rATX9\r", "ATE0V0\r0\r0\r4\r"},
    {"ATE0Q1\rAT\rATY\r", "ATE0Q1\r"},
    {"ATE0\rATE2\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATY\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rAT&D4\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rAT&D3&C1&F\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
    // Commands before a failing one stay in effect.
    {"ATE0Y\rAT\r", "ATE0Y\r\r\nERROR\r\n\r\nOK\r\n"},
    // Bytes before "AT" and a lone CR answer nothing.
    {"xyz\rATE0\r\r\r", "xyz\rATE0\r\r\nOK\r\n"},
    // Registers: set, read back (three digits), select-then-read, bad number or value.
    {"ATE0\rATS7=12 S7?\r", "ATE0\r\r\nOK\r\n\r\n012\r\n\r\nOK\r\n"},
    {"ATE0\rATS8 ?\r", "ATE0\r\r\nOK\r\n\r\n002\r\n\r\nOK\r\n"},
    {"ATE0V0\rATS12?\r", "ATE0V0\r0\r050\r\n0\r"},
    {"ATE0Q1\rATS7?\r", "ATE0Q1\r\r\n050\r\n"},
    {"ATE0\rATS38=1\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATS7=256\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    // S3 and S4 frame the results.
    {"ATE0\rATS4=33\r", "ATE0\r\r\nOK\r\n\r!OK\r!"},
    // Rub-outs: echoed as BS SP BS, they can take back "AT" itself; then CR says nothing.
    {"ATX\b\b\bAT\r", "ATX\b \b\b \b\b \bAT\r\r\nOK\r\n"},
    {"ATE0\rATDP 12\b\b\b\b\b\b\b\b\b\b\r", "ATE0\r\r\nOK\r\n"},
    {"ATE0\rATY\bE0\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
    // "A/" repeats the last line.
    {"ATE0V0\rA/", "ATE0V0\r0\r0\r"},
    // ATZ: back to E1 V1.
    {"ATE0V0\rATZ\rAT\r", "ATE0V0\r0\r\r\nOK\r\nAT\r\r\nOK\r\n"},
    {"ATE0\rATO\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
    {"ATE0\rATH0\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, SoftModemCommands, ::testing::ValuesIn(kExchanges));

TEST(SoftModemCommandLine, AnOverlongLineIsAnError) {
    FakeClock clock;
    SoftModem modem(clock, ModemBook{});
    type(modem, "ATE0\r");
    // Takes away the echo and OK of ATE0, so that the next comparison sees only the overlong
    // line's answer.
    output(modem);
    type(modem, "AT" + std::string(kMaxCommandLine + 1, 'X') + "\r");
    EXPECT_EQ(output(modem), "\r\nERROR\r\n");
    // The overlong line must leave nothing behind: the next command is read from a clean start.
    type(modem, "AT\r");
    EXPECT_EQ(output(modem), "\r\nOK\r\n");
}

TEST(SoftModemRegisters, WritesReachTheSettingsAndZRestoresThem) {
    FakeClock clock;
    SoftModem modem(clock, ModemBook{});
    // One line sets everything, and the checks below show the units: S7 and S8 count seconds, S12
    // fiftieths of a second (10 is 200 ms), and S2 holds a character code (42 is '*').
    type(modem, "ATE0 S2=42 S7=12 S8=3 S12=10 X3 M0\r");
    EXPECT_EQ(modem.settings().escapeCharacter(), '*');
    EXPECT_EQ(modem.settings().carrierWait(), 12s);
    EXPECT_EQ(modem.settings().commaPause(), 3s);
    EXPECT_EQ(modem.settings().guardTime(), 200ms);
    EXPECT_EQ(modem.settings().resultSet, 3);
    EXPECT_EQ(modem.settings().speaker, 0);
    type(modem, "ATZ\r");
    EXPECT_TRUE(modem.settings().echo);
    EXPECT_EQ(modem.settings().resultSet, 4);
    EXPECT_EQ(modem.settings().speaker, 1);
    EXPECT_EQ(modem.settings().dtrMode, 2);
    // Discards the output so far. Echo is on again after ATZ, which is why the ATE0 below shows up
    // in the expected text.
    output(modem);
    // Seven reads on one line give seven framed values but a single OK at the end. They also show
    // that ATZ put back the registers changed above: S2 is 43 ('+') again, S7 50, S8 2 and S12 50.
    type(modem, "ATE0\rATS2?S3?S4?S5?S7?S8?S12?\r");
    EXPECT_EQ(output(modem),
              "ATE0\r\r\nOK\r\n"
              "\r\n043\r\n\r\n013\r\n\r\n010\r\n\r\n008\r\n\r\n050\r\n\r\n002\r\n\r\n050\r\n"
              "\r\nOK\r\n");
}

TEST(SoftModemRegisters, BackspaceFollowsS5) {
    FakeClock clock;
    SoftModem modem(clock, ModemBook{});
    // With S5 at 127, the byte 0x7F rubs out the Y, leaving a plain AT that answers OK. Were it
    // not taken as a rub-out, the line would not be a bare AT.
    type(modem, "ATE0S5=127\rATY\x7f\r");
    EXPECT_EQ(output(modem), "ATE0S5=127\r\r\nOK\r\n\r\nOK\r\n");
}

TEST(SoftModemDtr, ADropInCommandStateOnlyDiscardsTheHalfTypedLine) {
    FakeClock clock;
    SoftModem modem(clock, ModemBook{});
    // The line is left without its CR, so "ATQ" is still pending when DTR drops.
    type(modem, "ATE0V0\rATQ");
    modem.setModemControl(false, true);
    clock.advance(300ms);
    modem.setModemControl(true, true);
    // Had "ATQ" survived the drop, this would complete ATQ1 and turn quiet on, which the check of
    // `quiet` below would catch.
    type(modem, "1\r");
    EXPECT_EQ(output(modem), "ATE0V0\r0\r");  // "1" CR alone is no command line
    EXPECT_FALSE(modem.settings().quiet);
    EXPECT_FALSE(modem.settings().echo);  // settings survive the drop
    type(modem, "AT\r");
    EXPECT_EQ(output(modem), "0\r");
    // The drop must leave no timer running once DTR is back and the commands are answered.
    EXPECT_EQ(modem.nextTimer(), kForever);
}

TEST(SoftModemDtr, AndD3ResetsTheSettings) {
    FakeClock clock;
    SoftModem modem(clock, ModemBook{});
    type(modem, "ATE0V0&D3\r");
    output(modem);
    modem.setModemControl(false, true);
    // Just past the 50 ms that DTR may be low without effect.
    clock.advance(51ms);
    // The reset is silent: no result goes to the program, although verbose and echo are back on.
    EXPECT_FALSE(test::lookForBytes(modem));
    EXPECT_TRUE(modem.settings().verbose);
    EXPECT_TRUE(modem.settings().echo);
}

// `speed` matters only to the connect result; the other rows carry one because resultText takes
// it.
struct ResultCase {
    unsigned speed;
    bool verbose;
    uint8_t resultSet;
    ModemResult result;
    const char* text;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class ResultWording : public ::testing::TestWithParam<ResultCase> {};

// Calls resultText directly, without a modem; settings not named in the row keep their defaults.
TEST_P(ResultWording, MatchesTheTable) {
    ModemSettings settings;
    settings.verbose = GetParam().verbose;
    settings.resultSet = GetParam().resultSet;
    EXPECT_EQ(resultText(settings, GetParam().result, GetParam().speed), GetParam().text);
}

// Under set 4 the numeric code depends on the speed: 1200 gives 5, 2400 gives 10. 110 has no code
// of its own and falls back to 1, though the words still say CONNECT 110. Set 0 leaves the speed
// out of both forms. BUSY needs set 3 or 4; under 0 and 2 it is reported as NO CARRIER, code 3.
const ResultCase kResults[] = {
    {1200, true, 4, ModemResult::connect, "\r\nCONNECT 1200\r\n"},
    {1200, false, 4, ModemResult::connect, "5\r"},
    {2400, false, 4, ModemResult::connect, "10\r"},
    {300, false, 4, ModemResult::connect, "1\r"},
    {300, true, 4, ModemResult::connect, "\r\nCONNECT 300\r\n"},
    {9600, false, 4, ModemResult::connect, "12\r"},
    {19200, false, 4, ModemResult::connect, "16\r"},
    {110, true, 4, ModemResult::connect, "\r\nCONNECT 110\r\n"},
    {110, false, 4, ModemResult::connect, "1\r"},
    {2400, true, 0, ModemResult::connect, "\r\nCONNECT\r\n"},
    {2400, false, 0, ModemResult::connect, "1\r"},
    {1200, true, 4, ModemResult::busy, "\r\nBUSY\r\n"},
    {1200, false, 3, ModemResult::busy, "7\r"},
    {1200, true, 2, ModemResult::busy, "\r\nNO CARRIER\r\n"},
    {1200, false, 0, ModemResult::busy, "3\r"},
    {1200, false, 4, ModemResult::noCarrier, "3\r"},
    {1200, true, 4, ModemResult::error, "\r\nERROR\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, ResultWording, ::testing::ValuesIn(kResults));

// Quiet yields an empty string, without even the CR LF frame, for good and bad results alike.
TEST(ResultWording, QuietSaysNothing) {
    ModemSettings settings;
    settings.quiet = true;
    EXPECT_EQ(resultText(settings, ModemResult::connect, 1200), "");
    EXPECT_EQ(resultText(settings, ModemResult::error, 1200), "");
}

}  // namespace
}  // namespace vandro::softmodem
