// The shipped patch image: every documented default, plus a phone library of
// invented systems (fictitious 555 numbers) in the library's layout.
#include <cstring>
#include <string>

#include "config/config_block.h"

namespace vandro {
namespace {

// One byte of the image and its starting value. Words and texts do not fit this form; the
// constructor stores them separately.
struct Default {
    uint16_t offset;
    uint8_t value;
};

// Flags use 0xFF for on and 0x00 for off, the same bytes setFlag writes. Keys are held as control
// codes: 0x0E is CTL-N, since adding 0x40 gives 'N'. With clearScreenOk at 0x00, newPage scrolls
// with line feeds although a clear-screen sequence is stored too.
constexpr Default kFieldDefaults[] = {
    {offset::modemBoard, 0x00},
    {offset::smartModem, 0xFF},
    {offset::dialMethod, 'P'},
    {offset::clockSpeed, 40},
    {offset::modemSpeedIndex, 5},
    {offset::charDelay, 2},
    {offset::lineDelay, 5},
    {offset::dirColumns, 5},
    {offset::setBaudAllowed, 0xFF},
    {offset::clearScreenOk, 0x00},
    {offset::autoAbortOnErrors, 0xFF},
    {offset::backupOnReceive, 0xFF},
    {offset::crcMode, 0xFF},
    {offset::allowToggleCrc, 0xFF},
    {offset::backspaceToRubout, 0x00},
    {offset::allowToggleBackspace, 0x00},
    {offset::lfAfterCr, 0xFF},
    {offset::allowToggleLf, 0xFF},
    {offset::logonAllowed, 0xFF},
    {offset::exitFlag, 0xFF},
    {offset::localNeedsPrefix, 0x00},
    {offset::allowToggleLocal, 0xFF},
    {offset::printerAllowed, 0x00},
    {offset::xoffTesting, 0xFF},
    {offset::xonWait, 0x00},
    {offset::allowToggleXoff, 0xFF},
    {offset::hideControlChars, 0xFF},
    {0x11E, 0x00},
    {0x11F, 0x00},
    {offset::breakKey, 0x00},
    {offset::disconnectKey, 0x0E},
    {offset::logonKey, 0x0F},
    {offset::printerKey, 0x10},
    {offset::captureStopKey, 0x12},
    {offset::asciiSendKey, 0x14},
    {offset::captureStartKey, 0x19},
    {offset::localPrefixKey, 0x1E},
    {0x128, 0xFA},
    {offset::baudChangeKey, 0x02},
    {offset::showHexCounts, 0x00},
    {offset::transferBufferRecords, 0x20},
    {offset::functionKeyIntercept, '^'},
};

// A row's position in kLibrary decides its key: row 0 becomes entry A, row 26 entry 0 and row 35
// entry 9. Lengths are not checked when the entries are built, so name and number must leave room
// for "K=" and at least one '.'.
struct LibraryDefault {
    const char* name;
    const char* number;
};

// Invented systems; every number lies in the fictitious 555-01xx range.
constexpr LibraryDefault kLibrary[kLibraryEntries] = {
    {"Harbor Light RBBS", "1-555-555-0100"}, {"Maple Ridge CBBS", "555-0101"},
    {"Copper Kettle BBS", "1-555-555-0102"}, {"Night Owl Exchange", "555-0103"},
    {"Lakeside Users", "1-555-555-0104"},    {"Tin Can Telegraph", "555-0105"},
    {"Greenfield RCPM", "1-555-555-0106"},   {"Orchard Hill BBS", "555-0107"},
    {"Sandbar Software", "1-555-555-0108"},  {"Northwind Data", "555-0109"},
    {"Blue Heron RBBS", "1-555-555-0110"},   {"Quarry Road CBBS", "555-0111"},
    {"Red Barn Board", "1-555-555-0112"},    {"Pine Hollow RCPM", "555-0113"},
    {"Cedar Point Net", "1-555-555-0114"},   {"Foghorn Mailbox", "555-0115"},
    {"Old Mill Exchange", "1-555-555-0116"}, {"Starlight Users", "555-0117"},
    {"River Bend BBS", "1-555-555-0118"},    {"Iron Gate RBBS", "555-0119"},
    {"Winter Creek Data", "1-555-555-0120"}, {"Lantern Club", "555-0121"},
    {"Sunset Vale CBBS", "1-555-555-0122"},  {"Granite Peak Net", "555-0123"},
    {"Willow Bay RCPM", "1-555-555-0124"},   {"Crossroads Board", "555-0125"},
    {"Tidewater BBS", "1-555-555-0126"},     {"Hilltop Hackers", "555-0127"},
    {"Clockwork BBS", "1-555-555-0128"},     {"Prairie Wind Data", "555-0129"},
    {"Silver Lake RBBS", "1-555-555-0130"},  {"Bramble Patch BBS", "555-0131"},
    {"Stone Bridge CBBS", "1-555-555-0132"}, {"Meadowlark Net", "555-0133"},
    {"Driftwood RCPM", "1-555-555-0134"},    {"Last Stop Board", "555-0135"},
};

// The order is the slot order of the library. setLibraryEntry finds its slot through kLibraryKeys,
// so both strings must agree or an edit would land on another key's entry.
constexpr const char kKeys[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The index is the key's digit. Texts may hold only bytes above 0x09, or readFunctionKeys would
// reject the table. With a number and a zero for each key, these ten texts take 131 bytes.
const char* const kFunctionKeyTexts[10] = {
    "DIR \r",  "DIR *.* $U0AD \r", "XMODEM S ", "XMODEM R ", "BYE \r",
    "RBBS \r", "(vacant)",         "(vacant)",  "(vacant)",  "Nice chatting, see you again soon... \r",
};

// Copies exactly the bytes of `text`, without a closing NUL or a length check. A C string passed
// here ends at its first NUL.
void put(ConfigBlock& b, uint16_t off, std::string_view text) { std::memcpy(b.ptr(off), text.data(), text.size()); }

void fillRoutineAreas(ConfigBlock& b) {
    // The routine areas are operations of the program, not data: their bytes are
    // inert. The jump table keeps its shape: a jump per slot, a return in slots 4-6.
    b.at(0x100) = 0xE9;
    // Slots are three bytes apart, and only the first byte of each is written: slot 5 gets 0xC3 at
    // overlayVector + 15.
    for (int slot = 0; slot < 17; ++slot) {
        const uint16_t at = offset::overlayVector + slot * 3;
        b.at(at) = (slot >= 4 && slot <= 6) ? 0xC3 : 0xE9;
    }
}

void fillLibrary(ConfigBlock& b) {
    for (int k = 0; k < kLibraryEntries; ++k) {
        // Same layout as setLibraryEntry writes, for example "B=Maple Ridge CBBS", dots, then
        // "555-0101" ending at the last byte. A change to one has to be made in the other.
        std::string entry(kLibraryEntrySize, '.');
        entry[0] = kKeys[k];
        entry[1] = '=';
        const std::string name = kLibrary[k].name, number = kLibrary[k].number;
        entry.replace(2, name.size(), name);
        entry.replace(kLibraryEntrySize - number.size(), number.size(), number);
        put(b, offset::phoneLibrary + k * kLibraryEntrySize, entry);
    }
    // A zero follows the last entry. It lies outside the 36 entries, so setLibraryEntry never
    // overwrites it.
    b.at(offset::phoneLibrary + kLibraryEntries * kLibraryEntrySize) = 0x00;
}

void fillFunctionKeys(ConfigBlock& b) {
    uint16_t at = offset::functionKeyTable;
    // Entries are packed without gaps, as readFunctionKeys expects: key 0 has its number at +0,
    // "DIR \r" at +1 to +5 and its zero at +6, so key 1 starts at +7.
    for (int key = 0; key < 10; ++key) {
        b.at(at++) = static_cast<uint8_t>(key);
        put(b, at, kFunctionKeyTexts[key]);
        at += std::strlen(kFunctionKeyTexts[key]);
        b.at(at++) = 0x00;
    }
}

}  // namespace

ConfigBlock::ConfigBlock() {
    for (const Default& d : kFieldDefaults) at(d.offset) = d.value;
    fillRoutineAreas(*this);
    // The pointer must name the place where the log-on text is put below. That text is 12 bytes
    // long, the most that setLogonText would keep in the 13-byte field.
    set_logonPointer(offset::logonMessage);
    // 'Y' is not a hexadecimal digit, so the escape ends after 1B and two bytes are stored. A
    // letter from A to F there would be drawn into the escape.
    put(*this, offset::clearToEndSequence, "\x1BY");
    put(*this, offset::clearScreenSequence, "\x1A");
    put(*this, offset::signOnText, "Generic Version (standard BDOS calls) for IBM-PC\r\n");
    put(*this, offset::logonMessage, "ANNA;BLACK\r\n");
    // 23 characters and the '$' fill one template exactly; a longer first template would run into
    // the second.
    put(*this, offset::dialMacros, "xxxxxxx,,,,,,xxxxxxxx,,$");
    put(*this, offset::dialMacros + kDialMacroSize, "xxxxxxx,,,,,,xxxxxxxx,,$");
    fillLibrary(*this);
    fillFunctionKeys(*this);
}

}  // namespace vandro
