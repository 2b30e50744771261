#include "line/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/descriptor.h"
#include "platform/signals.h"

namespace vandro {
namespace {

constexpr int kTakeAttempts = 3;

bool processAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The PID in a lock file: ASCII digits, blanks around them; 0 when there is none.
pid_t readHolder(const std::string& lockPath) {
    const UniqueFd file(open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return 0;
    char text[32];
    const ssize_t n = ::read(file.get(), text, sizeof text - 1);
    if (n <= 0) return 0;
    text[n] = '\0';
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || pid <= 0 || pid > INT_MAX) return 0;
    for (; *end; ++end)
        if (*end != ' ' && *end != '\n' && *end != '\t') return 0;
    return static_cast<pid_t>(pid);
}

bool writeFile(const std::string& path, int extraFlags, const std::string& text) {
    UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0644));
    if (!file) return false;
    const bool written = writeAll(file.get(), text.data(), text.size()).ok();
    if (!file.close() || !written) {
        unlink(path.c_str());
        return false;
    }
    return true;
}

// Puts the finished lock file in place in one step, so that nobody ever reads a
// half-written one and takes it for stale. Returns 0, or the errno that stopped it
// (EEXIST: a lock file is there).
int placeLockFile(const std::string& temp, const std::string& lock, const std::string& text) {
    if (link(temp.c_str(), lock.c_str()) == 0) return 0;
    const int error = errno;
    if (error == EEXIST) return EEXIST;
    // A file system without hard links: create it exclusively instead.
    if (writeFile(lock, O_EXCL, text)) return 0;
    return errno;
}

}  // namespace

std::string LockFile::fileName(const std::string& devicePath) {
    std::string name = devicePath;
    if (char* real = realpath(devicePath.c_str(), nullptr)) {
        name = real;
        std::free(real);
    }
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return "LCK.." + name;
}

Result<LockFile> LockFile::take(const std::string& devicePath, const std::string& lockDirectory) {
    struct stat info {};
    if (stat(lockDirectory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return LockFile(std::string());
    if (access(lockDirectory.c_str(), W_OK) != 0) return LockFile(std::string());

    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const std::string lock = lockDirectory + "/" + fileName(devicePath);
    const std::string temp = lockDirectory + "/LTMP." + std::to_string(getpid());
    if (!writeFile(temp, O_TRUNC, text)) return LockFile(std::string());

    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        const int result = placeLockFile(temp, lock, text);
        if (result == 0) {
            unlink(temp.c_str());
            rememberLockFile(lock);
            return LockFile(lock);
        }
        if (result != EEXIST) break;
        const pid_t holder = readHolder(lock);
        if (holder > 0 && holder != getpid() && processAlive(holder)) {
            unlink(temp.c_str());
            return Failure{inUseMessage(devicePath, holder)};
        }
        unlink(lock.c_str());
    }
    // A lock file we may neither use nor replace: the flock on the device still guards.
    unlink(temp.c_str());
    return LockFile(std::string());
}

LockFile::~LockFile() {
    if (path_.empty()) return;
    forgetLockFile(path_);
    unlink(path_.c_str());
}

bool lockDevice(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Only a lock held elsewhere refuses the port; a device that cannot be locked
        // at all is used without.
        return errno != EWOULDBLOCK;
    }
    return true;
}

pid_t deviceLockHolder(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, where;
        fields >> number >> kind;
        if (kind != "FLOCK") continue;
        fields >> advisory >> mode >> pid >> where;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
        if (major == ::major(info.st_dev) && minor == ::minor(info.st_dev) && inode == info.st_ino) {
            const long holder = std::strtol(pid.c_str(), nullptr, 10);
            return holder > 0 ? static_cast<pid_t>(holder) : 0;
        }
    }
    return 0;
}

std::string inUseMessage(const std::string& devicePath, pid_t holder) {
    if (holder <= 0) return devicePath + " is in use by another program";
    return devicePath + " is in use by process " + std::to_string(holder);
}

}  // namespace vandro
