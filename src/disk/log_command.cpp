// LOG [d:]: resets the disk system and makes the drive current; the user number stays.
#include <cstdint>

#include "core/loop_entry.h"
#include "core/program.h"
#include "console/console.h"
#include "disk/disk_commands.h"

namespace vandro {

namespace {

constexpr int kDriveLetterPosition = 4;  // after "LOG" and one blank

}  // namespace

void logCommand(Program& p) {
    // The disk reset would close the capture file behind the capture's back.
    if (p.capture.captureFileOpen) {
        printText(p.console,
                  "++      Terminal mode file open      ++\r\n"
                  "++ Use WRT or DEL before LOG command ++\r\n\r\n\x07");
        return;
    }
    uint8_t letter = p.work.commandBuffer.text()[kDriveLetterPosition];
    if (letter == ' ') letter = static_cast<uint8_t>('A' + p.bdos.currentDisk());
    const int drive = letter - 'A';
    if (drive < 0 || drive >= Bdos::driveCount) invalidCommand();
    p.bdos.resetDiskSystem();
    p.bdos.selectDisk(static_cast<uint8_t>(drive));
}

}  // namespace vandro
