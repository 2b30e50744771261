// The platform's own command line (not the program's): line and its settings, drives,
// patch image, modem book, locking, the 8-bit terminal; the words after the options
// are the program's command line.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/terminal_state.h"
#include "serial/serial.h"

namespace vandro {

struct PlatformOptions {
    std::string line = "modem";
    bool lineGiven = false;
    // --speed: bits per second, 0 when not given.
    unsigned speed = 0;
    // --flow: true for rtscts, false for none, nothing when not given.
    std::optional<bool> rtsCts;
    // --direct: the line is a cable, not a modem.
    bool direct = false;
    std::vector<std::pair<int, std::string>> drives;  // drive 0 = A
    std::string patchFile;
    std::string modemBook;
    bool noLock = false;
    bool eightBit = false;
    LineCharset charset = LineCharset::asIs;
    // --1k: S and SB start with 1K blocks on (as T1K turns them on).
    bool longBlocks = false;
    // --no-zmodem-auto: a ZMODEM start from the remote in terminal mode is shown as
    // text, not taken for a receive.
    bool zmodemAuto = true;
    bool help = false;
    bool version = false;
    std::vector<std::string> words;
};

// Parses argv[1..]; returns an error message for a bad option.
std::optional<std::string> parsePlatformOptions(const std::vector<std::string>& args, PlatformOptions& out);
std::string usageText();

// Without --line, a first word that is a path to a character device names the line,
// as other terminal programs take it (`vandro /dev/ttyUSB0`); the words after it are
// the program's. A classic command word holds no '/', so it is never taken.
void takeDeviceWord(PlatformOptions& options, const std::function<bool(const std::string&)>& isCharacterDevice);
bool isCharacterDevice(const std::string& path);
// Every --drive directory must be there: else why, naming the drive, in one line.
std::optional<std::string> checkDriveDirectories(const PlatformOptions& options);

}  // namespace vandro
