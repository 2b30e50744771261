/*
 * Builds the bytes a modem answer consists of and the register values that fresh settings start
 * from. resultText applies quiet mode, then the X level, then chooses the number or the word, and
 * passes words to informationText for framing. Nothing is cached: the line-end characters are read
 * from the registers on each call, so a changed S3 or S4 shows in the next answer.
 */
#include "softmodem/soft_modem_settings.h"

namespace vandro::softmodem {

namespace {

struct ConnectCode {
    unsigned bitsPerSecond;
    unsigned code;
};

constexpr ConnectCode kConnectCodes[] = {
    {300, 1},    {1200, 5},   {2400, 10},  {4800, 11},  {9600, 12},  {7200, 13},
    {12000, 14}, {14400, 15}, {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19},
};

// A linear search, so the table needs no sorting; an unlisted speed such as 28800 falls through to
// 1.
unsigned connectCode(unsigned bitsPerSecond) {
    for (const auto& entry : kConnectCodes)
        if (entry.bitsPerSecond == bitsPerSecond) return entry.code;
    return static_cast<unsigned>(ModemResult::connect);
}

// X0-X2 report a busy line as no carrier.
ModemResult reported(const ModemSettings& settings, ModemResult result) {
    if (result == ModemResult::busy && settings.resultSet < 3) return ModemResult::noCarrier;
    return result;
}

std::string word(ModemResult result) {
    switch (result) {
        case ModemResult::ok: return "OK";
        case ModemResult::connect: return "CONNECT";
        case ModemResult::noCarrier: return "NO CARRIER";
        case ModemResult::error: return "ERROR";
        case ModemResult::busy: return "BUSY";
    }
    // Reached only by a value that is none of the enumerators.
    return "ERROR";
}

}  // namespace

std::array<uint8_t, kRegisterCount> ModemSettings::defaultRegisters() {
    // The braces zero the array, so registers not set below, such as S0, start at 0.
    std::array<uint8_t, kRegisterCount> s{};
    s[kRegisterEscape] = '+';
    s[kRegisterCr] = '\r';
    s[kRegisterLf] = '\n';
    s[kRegisterBackspace] = '\b';
    s[6] = 2;  // wait for dial tone
    s[kRegisterCarrierWait] = 50;
    s[kRegisterCommaPause] = 2;
    s[9] = 6;    // carrier detect response time
    s[10] = 14;  // carrier loss to hang-up
    s[11] = 95;  // touch-tone duration
    s[kRegisterGuardTime] = 50;
    return s;
}

std::string resultText(const ModemSettings& settings, ModemResult result, unsigned bitsPerSecond) {
    if (settings.quiet) return "";
    // Done before the forms split, so they agree: busy under X2 gives 3 or NO CARRIER.
    result = reported(settings, result);
    const bool withSpeed = result == ModemResult::connect && settings.resultSet > 0;
    if (!settings.verbose) {
        // The enumerators' values are the numbers sent; connect at 2400 gives 10 under X4 but 1
        // under X0.
        unsigned code = withSpeed ? connectCode(bitsPerSecond) : static_cast<unsigned>(result);
        return std::to_string(code) + static_cast<char>(settings.cr());
    }
    std::string text = word(result);
    if (withSpeed) text.append(1, ' ').append(std::to_string(bitsPerSecond));
    return informationText(settings, text);
}

std::string informationText(const ModemSettings& settings, std::string_view text) {
    // Braces make a two-character string; parentheses would mean a count and a fill character.
    const std::string lineEnd{static_cast<char>(settings.cr()), static_cast<char>(settings.lf())};
    if (!settings.verbose) return std::string(text) + lineEnd;
    return lineEnd + std::string(text) + lineEnd;
}

}  // namespace vandro::softmodem
