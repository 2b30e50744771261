#include "files/bdos_pending.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "files/disk_faults.h"

namespace vandro::bdos {

namespace {

constexpr std::string_view kPrefix = ".vandro-";
constexpr size_t kMaxPidDigits = 10;
constexpr mode_t kNewFileMode = 0666;
constexpr int kCreateFlags = O_RDWR | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr int kLookFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// The process id a pending name carries, when the name has exactly the form we make.
std::optional<pid_t> makerOf(std::string_view hostName) {
    if (!hostName.starts_with(kPrefix)) return std::nullopt;
    hostName.remove_prefix(kPrefix.size());
    const size_t dash = hostName.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > kMaxPidDigits) return std::nullopt;
    long pid = 0;
    const auto [end, ec] = std::from_chars(hostName.data(), hostName.data() + dash, pid);
    if (ec != std::errc{} || end != hostName.data() + dash || pid <= 0 || hostName[0] == '0') return std::nullopt;
    const std::string_view target = hostName.substr(dash + 1);
    const auto name = cpmNameOfHost(target);
    if (!name || hostNameOf(*name) != target) return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A leftover is a regular file nobody holds locked. Where the file system keeps no
// locks, a maker that no longer runs is the sign instead.
bool abandoned(int fd, pid_t maker) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    return maker != getpid() && kill(maker, 0) != 0 && errno == ESRCH;
}

void removeIfAbandoned(int dirFd, const std::string& hostName, pid_t maker) {
    const UniqueFd file(openat(dirFd, hostName.c_str(), kLookFlags));
    if (!file) return;
    struct stat opened;
    struct stat named;
    if (fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode) && abandoned(file.get(), maker) &&
        fstatat(dirFd, hostName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named))
        unlinkat(dirFd, hostName.c_str(), 0);
}

}  // namespace

std::string pendingHostName(const CpmName& name) {
    return std::string(kPrefix) + std::to_string(getpid()) + "-" + hostNameOf(name);
}

UniqueFd createPending(const UserDirectory& dir, const std::string& hostName) {
    // Another run's clean-up may take the new file between its making and its lock;
    // it is then gone, and made once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd file(diskCreate(dir.fd(), hostName.c_str(), kCreateFlags, kNewFileMode));
        if (!file) return {};
        // Without locks on this file system the pending file is simply unlocked.
        const bool lockedByOther = flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct stat st;
        if (!lockedByOther && fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 0) return file;
        if (lockedByOther) return {};
    }
    return {};
}

void removeAbandonedPending(const UserDirectory& dir) {
    if (!dir.valid()) return;
    UniqueFd listFd(openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listFd) return;
    DIR* listing = fdopendir(listFd.get());
    if (listing == nullptr) return;
    static_cast<void>(listFd.release());  // the directory stream closes it
    std::vector<std::pair<std::string, pid_t>> found;
    while (const dirent* d = readdir(listing)) {
        if (const auto maker = makerOf(d->d_name)) found.emplace_back(d->d_name, *maker);
    }
    closedir(listing);
    for (const auto& [hostName, maker] : found) removeIfAbandoned(dir.fd(), hostName, maker);
}

bool hostNameBlocked(const UserDirectory& dir, const std::string& hostName) {
    struct stat st;
    if (fstatat(dir.fd(), hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
    return !S_ISREG(st.st_mode);
}

}  // namespace vandro::bdos
