// LOG [d:]: resets the disk system and makes the drive current; the user number stays.
#include <cstdint>

#include "core/loop_entry.h"
#include "disk/disks.h"
#include "console/console.h"
#include "disk/disk_commands.h"

namespace vandro {

namespace {

constexpr int kDriveLetterPosition = 4;  // after "LOG" and one blank

}  // namespace

Next logCommand(Disks& disks) {
    // The disk reset would close the capture file behind the capture's back.
    if (disks.capture.captureFileOpen) {
        printText(disks.console,
                  "++      Terminal mode file open      ++\r\n"
                  "++ Use WRT or DEL before LOG command ++\r\n\r\n\x07");
        return Next::showPrompt();
    }
    uint8_t letter = disks.work.commandBuffer.text()[kDriveLetterPosition];
    if (letter == ' ') letter = static_cast<uint8_t>('A' + disks.bdos.currentDisk());
    const int drive = letter - 'A';
    if (drive < 0 || drive >= Bdos::driveCount) return Next::invalidCommand();
    disks.bdos.resetDiskSystem();
    disks.bdos.selectDisk(static_cast<uint8_t>(drive));
    return Next::showPrompt();
}

}  // namespace vandro
