/*
 * Finds a phone library entry by its one-character key and shows the whole library in two columns.
 * The dialer uses the lookup and the display with keys; numCommand shows the texts alone.
 */
#include "modem/phone_library.h"

#include <string>

#include "core/loop_entry.h"
#include "modem/modem.h"
#include "console/console.h"

namespace vandro {

namespace {

constexpr int kRows = kLibraryEntries / 2;
constexpr uint8_t kEndOfLibrary = 0x00;
// Where an entry's text begins: after its key and '='.
constexpr int kTextStart = 2;
constexpr std::string_view kColumnGap = "   ";

// 'A' to 'Z' give 0 to 25 and '0' to '9' give 26 to 35; a lower-case letter gives nothing.
std::optional<int> entryIndex(char key) {
    if (key >= 'A' && key <= 'Z') return key - 'A';
    if (key >= '0' && key <= '9') return 26 + (key - '0');
    return std::nullopt;
}

// Both displays are one '$'-ended text, as the library itself holds no '$'.
void showColumns(Modem& modem, int firstByte) {
    std::string text = "\r\n\n";
    for (int row = 0; row < kRows; ++row) {
        // The left column holds the first half, the right the entry kRows further on.
        text += modem.cfg.libraryEntry(row).substr(firstByte);
        text += kColumnGap;
        text += modem.cfg.libraryEntry(row + kRows).substr(firstByte);
        text += "\r\n";
    }
    text += '$';
    printDollarText(modem.console, text);
}

}  // namespace

std::optional<std::string_view> findLibraryEntry(const Modem& modem, char key) {
    const std::optional<int> index = entryIndex(key);
    if (!index) return std::nullopt;
    // A zero first byte ends the library: for 'D', index 3, entries 0 to 2 are checked.
    for (int k = 0; k < *index; ++k)
        if (static_cast<uint8_t>(modem.cfg.libraryEntry(k)[0]) == kEndOfLibrary) return std::nullopt;
    return modem.cfg.libraryEntry(*index);
}

void showDialDisplay(Modem& modem) { showColumns(modem, 0); }

Next numCommand(Modem& modem) {
    newPage(modem.console);
    printText(modem.console, "           Library of Phone Numbers of Remote Systems");
    showColumns(modem, kTextStart);
    newLine(modem.console);
    newLine(modem.console);
    return Next::showPrompt();
}

}  // namespace vandro
