// Keeping a serial port to ourselves. Two locks guard it, and --nolock turns both off:
// a flock on the open device, which every way of dying releases, and a lock file in the
// UUCP fashion, <lock directory>/LCK..<device name> holding the PID as ten
// right-aligned digits and a newline, which other serial programs look for. A lock
// file whose process is gone, or that does not hold a PID, is stale and replaced. A
// port held by a live process is refused with that process's PID.
#pragma once
#include <sys/types.h>

#include <string>
#include <utility>

#include "platform/result.h"

namespace vandro {

inline constexpr const char* kLockDirectory = "/var/lock";

class LockFile {
public:
    // Takes LCK..<name> for the device in lockDirectory, the name being the device's
    // after following links (two paths to one port find one lock). Fails with
    // inUseMessage() when a live process holds it. Where the directory is missing or
    // not writable no lock file is made and nothing fails.
    static Result<LockFile> take(const std::string& devicePath, const std::string& lockDirectory = kLockDirectory);
    // Removes the lock file (also done on the ways out that skip destructors).
    ~LockFile();
    LockFile(LockFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    LockFile& operator=(LockFile&&) = delete;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // The lock file made, empty when none was.
    const std::string& path() const { return path_; }

    static std::string fileName(const std::string& devicePath);

private:
    explicit LockFile(std::string path) : path_(std::move(path)) {}

    std::string path_;
};

// flock(LOCK_EX | LOCK_NB) on an open descriptor of the device: false when another
// open of the device holds it.
bool lockDevice(int fd);
// The process holding a flock on the file behind fd, read from /proc/locks; 0 when it
// cannot be told.
pid_t deviceLockHolder(int fd);
// "DEVICE is in use by process N" ("by another program" when N is 0); whoever shows
// it puts the program's name in front.
std::string inUseMessage(const std::string& devicePath, pid_t holder);

}  // namespace vandro
