// SPD, TIM and the toggles. The values live in the ConfigBlock in memory and last
// for the run; a command switched off by its allow flag answers like an unknown one.
#include <cstdint>
#include <optional>

#include "core/loop_entry.h"
#include "core/program.h"
#include "console/console.h"
#include "modem/modem_control.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "settings/status_lines.h"

namespace vandro {

namespace {

constexpr uint8_t kOn = 0xFF;
constexpr uint8_t kOff = 0x00;

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// One key, echoed and followed by a line end; anything but a digit is refused.
uint8_t readSingleKeyDigit(Program& p) {
    const uint8_t k = readKey(p.console);
    directOut(p.console, k);
    printText(p.console, "\r\n");
    if (!isDigit(k)) invalidCommand();
    return static_cast<uint8_t>(k - '0');
}

// A typed line whose first character is the digit; the rest of the line is ignored.
uint8_t readDigitEntry(Program& p) {
    readLine(p.console, p.work.commandBuffer.data());
    const uint8_t first = p.work.commandBuffer.text()[0];
    if (p.work.commandBuffer.count() == 0 || !isDigit(first)) invalidCommand();
    return static_cast<uint8_t>(first - '0');
}

// Y gives on, N off, an empty line keeps the current value.
uint8_t askYesNo(Program& p, uint8_t current) {
    readLine(p.console, p.work.commandBuffer.data());
    if (p.work.commandBuffer.count() == 0) return current;
    switch (p.work.commandBuffer.text()[0]) {
        case 'Y': return kOn;
        case 'N': return kOff;
        default: invalidCommand();
    }
}

void refuseUnless(uint8_t allowed) {
    if (allowed == 0) invalidCommand();
}

uint8_t complement(uint8_t flag) { return static_cast<uint8_t>(~flag); }

}  // namespace

namespace {

constexpr int kBpsWordLength = 4;  // "BPS" and one blank

// Decimal digits from `at` to the end of the typed line; nothing when there are
// none, when anything else stands there, or when the rate is beyond the line's.
std::optional<unsigned> typedRate(const Program& p, int at) {
    const uint8_t* text = p.work.commandBuffer.text();
    const int count = p.work.commandBuffer.count();
    while (at < count && text[at] == ' ') ++at;
    if (at >= count) return std::nullopt;
    uint64_t rate = 0;
    for (; at < count && text[at] != ' '; ++at) {
        if (!isDigit(text[at])) return std::nullopt;
        rate = rate * 10 + (text[at] - '0');
        if (rate > kHighestSpeed) return std::nullopt;
    }
    for (; at < count; ++at)
        if (text[at] != ' ') return std::nullopt;
    if (rate < kLowestSpeed) return std::nullopt;
    return static_cast<unsigned>(rate);
}

}  // namespace

void bpsCommand(Program& p) {
    auto rate = typedRate(p, kBpsWordLength);
    if (!rate && p.work.commandBuffer.count() <= kBpsWordLength) {
        printText(p.console, "Input line speed (50 to 4000000 bps): ");
        readLine(p.console, p.work.commandBuffer.data());
        rate = typedRate(p, 0);
    }
    if (!rate) {
        printText(p.console, "++ Incorrect entry ++\r\n\x07");
        return;
    }
    chooseLineSpeed(p.modem, *rate);
    programLine(p.serial);
    showSpeedLine(p);
}

void spdCommand(Program& p) {
    printText(p.console, "Delay between chars. (0-9): ");
    p.cfg.set_charDelay(readSingleKeyDigit(p));
    printText(p.console, "Delay at end of line (0-9): ");
    p.cfg.set_lineDelay(readSingleKeyDigit(p));
    showDelays(p);
}

void timCommand(Program& p) {
    // Where the program sets the line speed itself the estimate follows that speed.
    if (p.cfg.modemSpeedKnown()) invalidCommand();
    printText(p.console,
              "Use 0-8 to give baud rate for S mode time-to-send message,\r\n"
              "where 0=110, 1=300, 2=450, 3=600, 4=710, 5=1200, 6=2400, \r\n"
              "7=4800 8=9600 and 9=19200 Baud.\r\n\n"
              "Enter value: ");
    p.cfg.set_modemSpeedIndex(readDigitEntry(p));
    showSpeedLine(p);
}

void tccCommand(Program& p) {
    refuseUnless(p.cfg.allowToggleCrc());
    p.cfg.set_crcMode(complement(p.cfg.crcMode()));
    showCrcMode(p);
}

void tbrCommand(Program& p) {
    refuseUnless(p.cfg.allowToggleBackspace());
    p.cfg.set_backspaceToRubout(complement(p.cfg.backspaceToRubout()));
    showBackspaceMode(p);
}

void tlcCommand(Program& p) {
    refuseUnless(p.cfg.allowToggleLocal());
    p.cfg.set_localNeedsPrefix(complement(p.cfg.localNeedsPrefix()));
    showLocalMode(p);
}

void tlfCommand(Program& p) {
    refuseUnless(p.cfg.allowToggleLf());
    p.cfg.set_lfAfterCr(complement(p.cfg.lfAfterCr()));
    showLfMode(p);
}

void txoCommand(Program& p) {
    refuseUnless(p.cfg.allowToggleXoff());
    printText(p.console, "Use XOFF testing? (Y/N): ");
    p.cfg.set_xoffTesting(askYesNo(p, p.cfg.xoffTesting()));
    showXoffMode(p);
    printText(p.console, "\r\nUse XON waiting after <CR> (Y/N): ");
    p.cfg.set_xonWait(askYesNo(p, p.cfg.xonWait()));
    showXonMode(p);
    // Waiting for XON after each line and pausing on XOFF do not go together.
    if (p.cfg.xonWait()) {
        p.cfg.set_xoffTesting(kOff);
        printText(p.console, "Therefore ");
        showXoffMode(p);
    }
}

}  // namespace vandro
