// SPD, TIM and the toggles. The values live in the ConfigBlock in memory and last
// for the run; a command switched off by its allow flag answers like an unknown one.
#include <cstdint>
#include <optional>

#include "core/loop_entry.h"
#include "settings/settings_context.h"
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
uint8_t readSingleKeyDigit(Settings& settings) {
    const uint8_t k = readKey(settings.console);
    directOut(settings.console, k);
    printText(settings.console, "\r\n");
    if (!isDigit(k)) invalidCommand();
    return static_cast<uint8_t>(k - '0');
}

// A typed line whose first character is the digit; the rest of the line is ignored.
uint8_t readDigitEntry(Settings& settings) {
    readLine(settings.console, settings.work.commandBuffer.data());
    const uint8_t first = settings.work.commandBuffer.text()[0];
    if (settings.work.commandBuffer.count() == 0 || !isDigit(first)) invalidCommand();
    return static_cast<uint8_t>(first - '0');
}

// Y gives on, N off, an empty line keeps the current value.
uint8_t askYesNo(Settings& settings, uint8_t current) {
    readLine(settings.console, settings.work.commandBuffer.data());
    if (settings.work.commandBuffer.count() == 0) return current;
    switch (settings.work.commandBuffer.text()[0]) {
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
std::optional<unsigned> typedRate(const Settings& settings, int at) {
    const uint8_t* text = settings.work.commandBuffer.text();
    const int count = settings.work.commandBuffer.count();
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

void bpsCommand(Settings& settings) {
    auto rate = typedRate(settings, kBpsWordLength);
    if (!rate && settings.work.commandBuffer.count() <= kBpsWordLength) {
        printText(settings.console, "Input line speed (50 to 4000000 bps): ");
        readLine(settings.console, settings.work.commandBuffer.data());
        rate = typedRate(settings, 0);
    }
    if (!rate) {
        printText(settings.console, "++ Incorrect entry ++\r\n\x07");
        return;
    }
    chooseLineSpeed(settings.modem, *rate);
    programLine(settings.serial);
    showSpeedLine(settings);
}

void spdCommand(Settings& settings) {
    printText(settings.console, "Delay between chars. (0-9): ");
    settings.cfg.set_charDelay(readSingleKeyDigit(settings));
    printText(settings.console, "Delay at end of line (0-9): ");
    settings.cfg.set_lineDelay(readSingleKeyDigit(settings));
    showDelays(settings);
}

void timCommand(Settings& settings) {
    // Where the program sets the line speed itself the estimate follows that speed.
    if (settings.cfg.modemSpeedKnown()) invalidCommand();
    printText(settings.console,
              "Use 0-8 to give baud rate for S mode time-to-send message,\r\n"
              "where 0=110, 1=300, 2=450, 3=600, 4=710, 5=1200, 6=2400, \r\n"
              "7=4800 8=9600 and 9=19200 Baud.\r\n\n"
              "Enter value: ");
    settings.cfg.set_modemSpeedIndex(readDigitEntry(settings));
    showSpeedLine(settings);
}

void tccCommand(Settings& settings) {
    refuseUnless(settings.cfg.allowToggleCrc());
    settings.cfg.set_crcMode(complement(settings.cfg.crcMode()));
    showCrcMode(settings);
}

void tbrCommand(Settings& settings) {
    refuseUnless(settings.cfg.allowToggleBackspace());
    settings.cfg.set_backspaceToRubout(complement(settings.cfg.backspaceToRubout()));
    showBackspaceMode(settings);
}

void tlcCommand(Settings& settings) {
    refuseUnless(settings.cfg.allowToggleLocal());
    settings.cfg.set_localNeedsPrefix(complement(settings.cfg.localNeedsPrefix()));
    showLocalMode(settings);
}

void tlfCommand(Settings& settings) {
    refuseUnless(settings.cfg.allowToggleLf());
    settings.cfg.set_lfAfterCr(complement(settings.cfg.lfAfterCr()));
    showLfMode(settings);
}

void txoCommand(Settings& settings) {
    refuseUnless(settings.cfg.allowToggleXoff());
    printText(settings.console, "Use XOFF testing? (Y/N): ");
    settings.cfg.set_xoffTesting(askYesNo(settings, settings.cfg.xoffTesting()));
    showXoffMode(settings);
    printText(settings.console, "\r\nUse XON waiting after <CR> (Y/N): ");
    settings.cfg.set_xonWait(askYesNo(settings, settings.cfg.xonWait()));
    showXonMode(settings);
    // Waiting for XON after each line and pausing on XOFF do not go together.
    if (settings.cfg.xonWait()) {
        settings.cfg.set_xoffTesting(kOff);
        printText(settings.console, "Therefore ");
        showXoffMode(settings);
    }
}

}  // namespace vandro
