// ERA [d:]name: erases every file matching the name or pattern, without asking.
#include <cstdint>

#include "core/loop_entry.h"
#include "disk/disks.h"
#include "console/console.h"
#include "disk/disk_commands.h"
#include "disk/file_names.h"

namespace vandro {

namespace {

// Whether anything matches. The found entry is not wanted, so the search writes it
// into a record area of its own rather than wherever the record buffer was left
// (which may be the capture buffer).
bool anyMatch(Disks& disks, uint8_t* fcb) {
    uint8_t* previous = disks.bdos.dta();
    disks.bdos.setDta(disks.scratchDta.data());
    const uint8_t code = disks.bdos.searchFirst(fcb);
    disks.bdos.setDta(previous);
    return code != Bdos::failed;
}

// Whether the pattern may name the open capture file. Its drive is compared only
// where both name one outright: the current drive may have changed since the
// capture began, and refusing one ERA too many loses nothing, where erasing the
// capture under the buffer loses the text.
bool mayNameCaptureFile(const Disks& disks, const uint8_t* pattern) {
    if (!disks.capture.captureFileOpen) return false;
    const uint8_t* capture = disks.capture.captureFcb.data();
    const uint8_t drive = pattern[fcb::drive], captureDrive = capture[fcb::drive];
    if (drive != 0 && captureDrive != 0 && drive != captureDrive) return false;
    for (int i = fcb::name; i < fcb::name + fcb::nameTypeLength; ++i) {
        const uint8_t wanted = pattern[i] & 0x7F;
        if (wanted != '?' && wanted != (capture[i] & 0x7F)) return false;
    }
    return true;
}

}  // namespace

Next eraCommand(Disks& disks) {
    parseFileNames(disks.work.commandBuffer.data(), disks.work.defaultFcb());
    shiftSecondFcb(disks);
    uint8_t* pattern = disks.work.defaultFcb();
    if (pattern[fcb::name] == ' ') return Next::invalidCommand();
    if (mayNameCaptureFile(disks, pattern)) {
        printText(disks.console,
                  "++      Terminal mode file open      ++\r\n"
                  "++ Use WRT or DEL before ERA command ++\r\n\r\n\x07");
        return Next::showPrompt();
    }
    if (!anyMatch(disks, pattern)) {
        printText(disks.console, "++ File not found ++\r\n\x07");
        return Next::showPrompt();
    }
    // A read-only match stays (the others go all the same); saying "File erased"
    // then would report a failure as success.
    if (disks.bdos.deleteMatching(pattern) != Bdos::ok) {
        printText(disks.console, "++ Not all files erased ++\r\n\x07");
        return Next::showPrompt();
    }
    printText(disks.console, "File erased\r\n");
    return Next::showPrompt();
}

}  // namespace vandro
