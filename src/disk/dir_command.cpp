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

// The pattern of the line's argument into SearchFcb; a missing name means every file.
void buildSearchFcb(Program& p) {
    const uint8_t* argument = p.work.secondFcb();
    uint8_t* search = p.disk.searchFcb.data();
    clearFcb(search);
    search[fcb::drive] = argument[fcb::drive];
    const bool noName = argument[fcb::name] == ' ';
    for (int i = fcb::name; i < fcb::name + fcb::nameTypeLength; ++i) search[i] = noName ? '?' : argument[i];
}

// Name, '.', type, blanks kept. The attribute bits are not part of the name and
// would reach the screen as bytes no terminal shows.
void showEntry(Program& p, const uint8_t* entry) {
    for (int i = dirEntry::name; i < dirEntry::name + fcb::nameTypeLength; ++i) {
        if (i == dirEntry::type) consoleOut(p.console, '.');
        consoleOut(p.console, static_cast<uint8_t>(entry[i] & ~fcb::attributeBit));
    }
}

void listMatches(Program& p) {
    p.bdos.setDta(p.work.defaultDta());
    uint8_t counter = p.cfg.dirColumns();
    uint8_t code = p.bdos.searchFirst(p.disk.searchFcb.data());
    if (code == Bdos::failed) {
        printText(p.console, "++ FILE NOT FOUND ++");
        return;
    }
    for (;;) {
        showEntry(p, dirEntry::found(p.bdos.dta(), code));
        code = p.bdos.searchNext();
        if (code == Bdos::failed) return;
        // The counter is a byte: dirColumns 0 puts 256 names on a line.
        if (--counter == 0) {
            printText(p.console, "\r\n");
            counter = p.cfg.dirColumns();
        } else {
            printText(p.console, " : ");
        }
    }
}

void showFreeSpace(Program& p, uint8_t letter) {
    printUnsigned(p.console, freeKilobytes(p.bdos.freeSpace()));
    printText(p.console, "k bytes free on drive ");
    consoleOut(p.console, letter);
    printText(p.console, ":\r\n");
}

}  // namespace

uint64_t freeKilobytes(const Bdos::FreeSpace& space) {
    return uint64_t{space.sectorsPerCluster} * space.bytesPerSector * space.freeClusters / 1024;
}

void dirCommand(Program& p) {
    const uint8_t remembered = p.bdos.currentDisk();
    uint8_t letter = static_cast<uint8_t>('A' + remembered);
    parseFileNames(p.work.commandBuffer.data(), p.work.defaultFcb());
    buildSearchFcb(p);
    const uint8_t drive = p.disk.searchFcb[fcb::drive];
    // A drive beyond the last cannot be selected; listing it would show the free
    // space of the current drive under the wrong letter.
    if (drive > Bdos::driveCount) invalidCommand();
    if (drive != 0) {
        p.bdos.selectDisk(static_cast<uint8_t>(drive - 1));
        letter = static_cast<uint8_t>(drive + 0x40);
    }
    printText(p.console, "Drive ");
    consoleOut(p.console, letter);
    printText(p.console, ":\r\n");
    listMatches(p);
    printText(p.console, "\r\n\r\n");
    showFreeSpace(p, letter);
    p.bdos.selectDisk(remembered);
}

}  // namespace vandro
