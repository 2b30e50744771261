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

// One key, echoed and followed by a line end; anything but a digit is refused
// (nothing then: the command answers as an invalid one).
std::optional<uint8_t> readSingleKeyDigit(Settings& settings) {
    const uint8_t k = readKey(settings.console);
    directOut(settings.console, k);
    printText(settings.console, "\r\n");
    if (!isDigit(k)) return std::nullopt;
    return static_cast<uint8_t>(k - '0');
}

// A typed line whose first character is the digit; the rest of the line is ignored.
std::optional<uint8_t> readDigitEntry(Settings& settings) {
    readLine(settings.console, settings.work.commandBuffer.data());
    const uint8_t first = settings.work.commandBuffer.text()[0];
    if (settings.work.commandBuffer.count() == 0 || !isDigit(first)) return std::nullopt;
    return static_cast<uint8_t>(first - '0');
}

// Y gives on, N off, an empty line keeps the current value; anything else is refused.
std::optional<uint8_t> askYesNo(Settings& settings, uint8_t current) {
    readLine(settings.console, settings.work.commandBuffer.data());
    if (settings.work.commandBuffer.count() == 0) return current;
    switch (settings.work.commandBuffer.text()[0]) {
        case 'Y': return kOn;
        case 'N': return kOff;
        default: return std::nullopt;
    }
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

Next bpsCommand(Settings& settings) {
    auto rate = typedRate(settings, kBpsWordLength);
    if (!rate && settings.work.commandBuffer.count() <= kBpsWordLength) {
        printText(settings.console, "Input line speed (50 to 4000000 bps): ");
        readLine(settings.console, settings.work.commandBuffer.data());
        rate = typedRate(settings, 0);
    }
    if (!rate) {
        printText(settings.console, "++ Incorrect entry ++\r\n\x07");
        return Next::showPrompt();
    }
    chooseLineSpeed(settings.modem, *rate);
    programLine(settings.serial);
    showSpeedLine(settings);
    return Next::showPrompt();
}

Next t1kCommand(Settings& settings) {
    chooseLongBlocks(settings.transfer, !settings.transfer.sendLongBlocks);
    showSendBlocks(settings);
    return Next::showPrompt();
}

Next spdCommand(Settings& settings) {
    printText(settings.console, "Delay between chars. (0-9): ");
    const auto charDelay = readSingleKeyDigit(settings);
    if (!charDelay) return Next::invalidCommand();
    settings.cfg.set_charDelay(*charDelay);
    printText(settings.console, "Delay at end of line (0-9): ");
    const auto lineDelay = readSingleKeyDigit(settings);
    if (!lineDelay) return Next::invalidCommand();
    settings.cfg.set_lineDelay(*lineDelay);
    showDelays(settings);
    return Next::showPrompt();
}

Next timCommand(Settings& settings) {
    // Where the program sets the line speed itself the estimate follows that speed.
    if (settings.cfg.modemSpeedKnown()) return Next::invalidCommand();
    printText(settings.console,
              "Use 0-8 to give baud rate for S mode time-to-send message,\r\n"
              "where 0=110, 1=300, 2=450, 3=600, 4=710, 5=1200, 6=2400, \r\n"
              "7=4800 8=9600 and 9=19200 Baud.\r\n\n"
              "Enter value: ");
    const auto index = readDigitEntry(settings);
    if (!index) return Next::invalidCommand();
    settings.cfg.set_modemSpeedIndex(*index);
    showSpeedLine(settings);
    return Next::showPrompt();
}

namespace {

// A toggle of the image: refused as an unknown command while its allow flag is off;
// otherwise the flag flips and its status line shows the new state.
Next toggle(Settings& settings, uint8_t allowed, uint8_t (ConfigBlock::*get)() const, void (ConfigBlock::*set)(uint8_t),
            void (*show)(Settings&)) {
    if (!allowed) return Next::invalidCommand();
    (settings.cfg.*set)(complement((settings.cfg.*get)()));
    show(settings);
    return Next::showPrompt();
}

}  // namespace

Next tccCommand(Settings& settings) {
    return toggle(settings, settings.cfg.allowToggleCrc(), &ConfigBlock::crcMode, &ConfigBlock::set_crcMode,
                  showCrcMode);
}

Next tbrCommand(Settings& settings) {
    return toggle(settings, settings.cfg.allowToggleBackspace(), &ConfigBlock::backspaceToRubout,
                  &ConfigBlock::set_backspaceToRubout, showBackspaceMode);
}

Next tlcCommand(Settings& settings) {
    return toggle(settings, settings.cfg.allowToggleLocal(), &ConfigBlock::localNeedsPrefix,
                  &ConfigBlock::set_localNeedsPrefix, showLocalMode);
}

Next tlfCommand(Settings& settings) {
    return toggle(settings, settings.cfg.allowToggleLf(), &ConfigBlock::lfAfterCr, &ConfigBlock::set_lfAfterCr,
                  showLfMode);
}

Next txoCommand(Settings& settings) {
    if (!settings.cfg.allowToggleXoff()) return Next::invalidCommand();
    printText(settings.console, "Use XOFF testing? (Y/N): ");
    const auto xoffTesting = askYesNo(settings, settings.cfg.xoffTesting());
    if (!xoffTesting) return Next::invalidCommand();
    settings.cfg.set_xoffTesting(*xoffTesting);
    showXoffMode(settings);
    printText(settings.console, "\r\nUse XON waiting after <CR> (Y/N): ");
    const auto xonWait = askYesNo(settings, settings.cfg.xonWait());
    if (!xonWait) return Next::invalidCommand();
    settings.cfg.set_xonWait(*xonWait);
    showXonMode(settings);
    // Waiting for XON after each line and pausing on XOFF do not go together.
    if (settings.cfg.xonWait()) {
        settings.cfg.set_xoffTesting(kOff);
        printText(settings.console, "Therefore ");
        showXoffMode(settings);
    }
    return Next::showPrompt();
}

}  // namespace vandro
