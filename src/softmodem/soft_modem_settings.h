// The built-in modem's settings and how it words its answers.
//
// Settings are those of a Hayes-type modem after ATZ: echo on (E1), result codes on
// (Q0), verbose (V1), the full result set (X4), speaker on until carrier (M1),
// &D2, and the usual S-registers (S2 '+', S3 CR, S4 LF, S5 BS, S7 50 s carrier
// wait, S8 2 s comma pause, S12 1 s escape guard time).
//
// A result is framed as S3 S4 word S3 S4 when verbose and as its number and S3 when
// not; Q1 silences results but not information texts (the answer to Sn?).
//
// CONNECT carries the line speed the program set. Its number follows the common
// extended table: 300 -> 1, 1200 -> 5, 2400 -> 10, 4800 -> 11, 9600 -> 12,
// 7200 -> 13, 12000 -> 14, 14400 -> 15, 19200 -> 16, 38400 -> 17, 57600 -> 18,
// 115200 -> 19; any other speed gives "CONNECT <bps>" and number 1. With X0 it is
// plain "CONNECT" (1); BUSY is told apart from NO CARRIER only with X3 and X4.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace vandro::softmodem {

enum class ModemResult : uint8_t {
    ok = 0,
    connect = 1,
    noCarrier = 3,
    error = 4,
    busy = 7,
};

inline constexpr unsigned kRegisterCount = 38;
inline constexpr uint8_t kRegisterEscape = 2;
inline constexpr uint8_t kRegisterCr = 3;
inline constexpr uint8_t kRegisterLf = 4;
inline constexpr uint8_t kRegisterBackspace = 5;
inline constexpr uint8_t kRegisterCarrierWait = 7;
inline constexpr uint8_t kRegisterCommaPause = 8;
inline constexpr uint8_t kRegisterGuardTime = 12;

struct ModemSettings {
    bool echo = true;
    bool quiet = false;
    bool verbose = true;
    uint8_t resultSet = 4;    // X
    uint8_t speaker = 1;      // M
    uint8_t volume = 2;       // L
    uint8_t dtrMode = 2;      // &D
    uint8_t carrierMode = 1;  // &C
    uint8_t selected = 0;     // the register "S?" and "S=" work on
    std::array<uint8_t, kRegisterCount> s = defaultRegisters();

    static std::array<uint8_t, kRegisterCount> defaultRegisters();
    // Back to the defaults above (ATZ, AT&F).
    void reset() { *this = ModemSettings{}; }

    uint8_t escapeCharacter() const { return s[kRegisterEscape]; }
    uint8_t cr() const { return s[kRegisterCr]; }
    uint8_t lf() const { return s[kRegisterLf]; }
    uint8_t backspace() const { return s[kRegisterBackspace]; }
    Micros carrierWait() const { return std::chrono::seconds(s[kRegisterCarrierWait]); }
    Micros commaPause() const { return std::chrono::seconds(s[kRegisterCommaPause]); }
    // S12 counts fiftieths of a second.
    Micros guardTime() const { return std::chrono::milliseconds(20 * s[kRegisterGuardTime]); }
};

// The bytes that announce `result` ("" under Q1); CONNECT names `bitsPerSecond`.
std::string resultText(const ModemSettings& settings, ModemResult result, unsigned bitsPerSecond);
// An information text (such as a register's value) framed as results are, Q1 or not.
std::string informationText(const ModemSettings& settings, std::string_view text);

}  // namespace vandro::softmodem
