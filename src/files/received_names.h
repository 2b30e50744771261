// The name a file sent by the remote side is saved under on a drive. A batch sender
// names its files as its own system does (long names, paths, any byte); a drive holds
// 8.3 names of the CP/M set, and nothing the sender chooses may reach a host path
// outside the drive or a name the drive's machine reads as a device.
//
// The rule, in order:
//  - Only the last part of a path counts (after the last '/' or '\'). A name that is
//    empty, ends in a separator, or is "." or ".." names no file and is refused.
//  - A control byte (0x00-0x1F, 0x7F) refuses the name: no file system we save to makes
//    such names, so it is a damaged or hostile header, and echoing it in the message
//    would drive the user's terminal.
//  - Blanks before and after the name are the sender's padding and are dropped.
//  - A name whose upper case is a valid 8.3 name that is not a device is saved as
//    exactly that: readme.txt becomes README.TXT (an existing file of the name is the
//    caller's to back up or refuse, as a classic batch receive does).
//  - Otherwise the name is made fit. Leading dots (a hidden file's mark) are dropped,
//    the type is what follows the last dot, and the other dots go. A run of bytes with
//    bit 7 set (one character of a UTF-8 name) and a run of characters a name may not
//    hold (< > , ; : = ? * [ ] | blank) each become one '_'; letters go upper case.
//    A name of nothing but dots and blanks is refused.
//  - When that fits 8.3, is no device and is not taken, it is the name
//    (my file.txt becomes MY_FILE.TXT).
//  - Otherwise it gets a numbered short name: the first characters of the name, '~'
//    and the smallest number from 1 whose name is not taken, eight characters at most,
//    then '.' and the first three characters of the type. linux-6.1.tar.xz becomes
//    LINUX-~1.XZ, and a second such name on the drive LINUX-~2.XZ. Up to
//    kMaxShortNumber; past it the name is refused.
//
// Device names, on CP/M and on the DOS family that the drives' files are copied to,
// are CON, AUX, PRN, NUL, LST, PUN, RDR, CLOCK$, CONIN$, CONOUT$, COM0-COM9 and
// LPT0-LPT9, whatever the type (CON.TXT is the console there).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "files/bdos_names.h"

namespace vandro::bdos {

inline constexpr int kMaxShortNumber = 9999;

struct ReceivedName {
    // The eleven FCB name and type bytes, upper case, blank padded.
    CpmName fcbName;
    // "NAME.TYP" ("NAME" without a type), for the messages and the host file.
    std::string text;
    // Not the sent name's own upper case: the user is told what it was saved as.
    bool shortened = false;
};

// The drive name for a name the remote side sent (any bytes), or nothing for a name
// that must be skipped; then `refusal`, when given, holds the line the user is told
// ("++ Name refused: <why> ++"). `taken` answers whether a "NAME.TYP" is already on
// the drive (case folded); it is asked only about names this function makes up, never
// about the sent name itself. The same sent name and drive give the same answer.
std::optional<ReceivedName> driveNameFor(std::string_view sent, const std::function<bool(std::string_view)>& taken,
                                         std::string* refusal = nullptr);

// Whether an 8.3 name (its name part, any case) is one the drive's machine reads as a
// device.
bool isDeviceName(std::string_view namePart);

}  // namespace vandro::bdos
