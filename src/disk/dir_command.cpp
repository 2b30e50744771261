// DIR [d:][pattern]: the matching names, dirColumns to a line, then the free space
// of the listed drive. The current drive is the same afterwards.
#include <cstdint>

#include "core/loop_entry.h"
#include "disk/disks.h"
#include "console/console.h"
#include "disk/disk_commands.h"
#include "disk/file_names.h"

namespace vandro {

namespace {

// The pattern of the line's argument into SearchFcb; a missing name means every file.
void buildSearchFcb(Disks& disks) {
    const uint8_t* argument = disks.work.secondFcb();
    uint8_t* search = disks.searchFcb.data();
    clearFcb(search);
    search[fcb::drive] = argument[fcb::drive];
    const bool noName = argument[fcb::name] == ' ';
    for (int i = fcb::name; i < fcb::name + fcb::nameTypeLength; ++i) search[i] = noName ? '?' : argument[i];
}

// Name, '.', type, blanks kept. The attribute bits are not part of the name and
// would reach the screen as bytes no terminal shows.
void showEntry(Disks& disks, const uint8_t* entry) {
    for (int i = dirEntry::name; i < dirEntry::name + fcb::nameTypeLength; ++i) {
        if (i == dirEntry::type) consoleOut(disks.console, '.');
        consoleOut(disks.console, static_cast<uint8_t>(entry[i] & ~fcb::attributeBit));
    }
}

void listMatches(Disks& disks) {
    disks.bdos.setDta(disks.work.defaultDta());
    uint8_t counter = disks.cfg.dirColumns();
    uint8_t code = disks.bdos.searchFirst(disks.searchFcb.data());
    if (code == Bdos::failed) {
        printText(disks.console, "++ FILE NOT FOUND ++");
        return;
    }
    for (;;) {
        showEntry(disks, dirEntry::found(disks.bdos.dta(), code));
        code = disks.bdos.searchNext();
        if (code == Bdos::failed) return;
        // The counter is a byte: dirColumns 0 puts 256 names on a line.
        if (--counter == 0) {
            printText(disks.console, "\r\n");
            counter = disks.cfg.dirColumns();
        } else {
            printText(disks.console, " : ");
        }
    }
}

void showFreeSpace(Disks& disks, uint8_t letter) {
    printUnsigned(disks.console, freeKilobytes(disks.bdos.freeSpace()));
    printText(disks.console, "k bytes free on drive ");
    consoleOut(disks.console, letter);
    printText(disks.console, ":\r\n");
}

}  // namespace

uint64_t freeKilobytes(const Bdos::FreeSpace& space) {
    return uint64_t{space.sectorsPerCluster} * space.bytesPerSector * space.freeClusters / 1024;
}

Next dirCommand(Disks& disks) {
    const uint8_t remembered = disks.bdos.currentDisk();
    uint8_t letter = static_cast<uint8_t>('A' + remembered);
    parseFileNames(disks.work.commandBuffer.data(), disks.work.defaultFcb());
    buildSearchFcb(disks);
    const uint8_t drive = disks.searchFcb[fcb::drive];
    // A drive beyond the last cannot be selected; listing it would show the free
    // space of the current drive under the wrong letter.
    if (drive > Bdos::driveCount) return Next::invalidCommand();
    if (drive != 0) {
        disks.bdos.selectDisk(static_cast<uint8_t>(drive - 1));
        letter = static_cast<uint8_t>(drive + 0x40);
    }
    printText(disks.console, "Drive ");
    consoleOut(disks.console, letter);
    printText(disks.console, ":\r\n");
    listMatches(disks);
    printText(disks.console, "\r\n\r\n");
    showFreeSpace(disks, letter);
    disks.bdos.selectDisk(remembered);
    return Next::showPrompt();
}

}  // namespace vandro
