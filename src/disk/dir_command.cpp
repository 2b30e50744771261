// DIR [d:][pattern]: the matching names, dirColumns to a line, then the free space
// of the listed drive. The current drive is the same afterwards.
#include <cstdint>

#include "core/loop_entry.h"
#include "core/program.h"
#include "console/console.h"
#include "disk/disk_commands.h"
#include "disk/file_names.h"

namespace vandro {

namespace {

constexpr int kNameLength = 8;
constexpr int kTypeLength = 3;
constexpr int kEntrySize = 32;
constexpr uint8_t kLastDrive = 16;  // P
constexpr uint8_t kAttributeBit = 0x80;

// The pattern of the line's argument into SearchFcb; a missing name means every file.
void buildSearchFcb(Program& p) {
    const uint8_t* argument = p.secondFcb();
    uint8_t* search = p.disk.searchFcb.data();
    clearFcb(search);
    search[0] = argument[0];
    for (int i = 1; i <= kNameLength + kTypeLength; ++i) search[i] = argument[1] == ' ' ? '?' : argument[i];
}

// Name, '.', type, blanks kept. The attribute bits are not part of the name and
// would reach the screen as bytes no terminal shows.
void showEntry(Program& p, const uint8_t* entry) {
    for (int i = 1; i <= kNameLength + kTypeLength; ++i) {
        if (i == kNameLength + 1) consoleOut(p, '.');
        consoleOut(p, static_cast<uint8_t>(entry[i] & ~kAttributeBit));
    }
}

void listMatches(Program& p) {
    p.bdos.setDta(p.defaultDta());
    uint8_t counter = p.cfg.dirColumns();
    uint8_t code = p.bdos.searchFirst(p.disk.searchFcb.data());
    if (code == Bdos::failed) {
        printText(p, "++ FILE NOT FOUND ++");
        return;
    }
    for (;;) {
        showEntry(p, p.bdos.dta() + kEntrySize * (code & 3));
        code = p.bdos.searchNext();
        if (code == Bdos::failed) return;
        // The counter is a byte: dirColumns 0 puts 256 names on a line.
        if (--counter == 0) {
            printText(p, "\r\n");
            counter = p.cfg.dirColumns();
        } else {
            printText(p, " : ");
        }
    }
}

void showFreeSpace(Program& p, uint8_t letter) {
    printUnsigned(p, freeKilobytes(p.bdos.freeSpace()));
    printText(p, "k bytes free on drive ");
    consoleOut(p, letter);
    printText(p, ":\r\n");
}

}  // namespace

uint64_t freeKilobytes(const Bdos::FreeSpace& space) {
    return uint64_t{space.sectorsPerCluster} * space.bytesPerSector * space.freeClusters / 1024;
}

void dirCommand(Program& p) {
    const uint8_t remembered = p.bdos.currentDisk();
    uint8_t letter = static_cast<uint8_t>('A' + remembered);
    parseFileNames(p.commandBuffer.data(), p.defaultFcb());
    buildSearchFcb(p);
    const uint8_t drive = p.disk.searchFcb[0];
    // A drive beyond P cannot be selected; listing it would show the free space of
    // the current drive under the wrong letter.
    if (drive > kLastDrive) invalidCommand(p);
    if (drive != 0) {
        p.bdos.selectDisk(static_cast<uint8_t>(drive - 1));
        letter = static_cast<uint8_t>(drive + 0x40);
    }
    printText(p, "Drive ");
    consoleOut(p, letter);
    printText(p, ":\r\n");
    listMatches(p);
    printText(p, "\r\n\r\n");
    showFreeSpace(p, letter);
    p.bdos.selectDisk(remembered);
}

}  // namespace vandro
