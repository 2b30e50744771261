/*
 * Turns a drive's host directory and a user number into an open directory descriptor, and answers
 * from it which regular files there carry CP/M names. Listing, lookup by name and lookup by host
 * spelling all build their entries through one stat helper, so they agree on what counts as a
 * file. Where several host spellings map to one name, a fixed sort order decides which of them
 * stands for it.
 */
#include "files/bdos_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vandro::bdos {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr mode_t kNewDirectoryMode = 0777;

// The stat does not follow a symlink, so a link fails the regular-file test even when its target
// is a regular file.
std::optional<HostEntry> entryOf(int dirFd, const std::string& hostName, const CpmName& name) {
    struct stat st;
    if (fstatat(dirFd, hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return HostEntry{name, hostName, st.st_mode, st.st_dev, st.st_ino, st.st_size};
}

bool spelledUpper(const HostEntry& entry) { return entry.hostName == hostNameOf(entry.name); }

// Spellings of one name end up adjacent, upper case first, then by byte order: FOO.TXT, Foo.txt,
// foo.txt. shown() keeps the first of each group.
bool listedBefore(const HostEntry& a, const HostEntry& b) {
    if (a.name != b.name) return a.name < b.name;
    if (spelledUpper(a) != spelledUpper(b)) return spelledUpper(a);
    return a.hostName < b.hostName;
}

}  // namespace

bool HostEntry::readOnly() const { return (mode & S_IWUSR) == 0; }
bool HostEntry::system() const { return (mode & S_IXUSR) != 0; }

UserDirectory UserDirectory::open(const std::string& drivePath, int user, bool create) {
    if (drivePath.empty()) return {};
    UniqueFd drive(::open(drivePath.c_str(), kDirectoryFlags));
    if (!drive || user == 0) return UserDirectory(std::move(drive));
    const std::string sub = std::to_string(user);
    // A symlink in the user area's place fails with an error other than ENOENT, so it is neither
    // followed nor taken as a reason to create the directory.
    UniqueFd area(openat(drive.get(), sub.c_str(), kDirectoryFlags | O_NOFOLLOW));
    if (!area && errno == ENOENT && create) {
        // EEXIST means something else made the name since the failed open; the second open decides
        // whether it is usable.
        if (mkdirat(drive.get(), sub.c_str(), kNewDirectoryMode) == 0 || errno == EEXIST)
            area.reset(openat(drive.get(), sub.c_str(), kDirectoryFlags | O_NOFOLLOW));
    }
    return UserDirectory(std::move(area));
}

std::vector<HostEntry> UserDirectory::entries() const {
    std::vector<HostEntry> found;
    if (!fd_) return found;
    // A descriptor of its own, so that reading never moves fd_'s position.
    UniqueFd listing(openat(fd_.get(), ".", kDirectoryFlags));
    if (!listing) return found;
    DIR* dir = fdopendir(listing.get());
    if (dir == nullptr) return found;
    static_cast<void>(listing.release());  // the directory stream closes it
    while (const dirent* d = readdir(dir)) {
        const std::string hostName = d->d_name;
        const auto name = cpmNameOfHost(hostName);
        if (!name) continue;
        if (auto entry = entryOf(fd_.get(), hostName, *name)) found.push_back(std::move(*entry));
    }
    closedir(dir);
    std::sort(found.begin(), found.end(), listedBefore);
    return found;
}

std::vector<HostEntry> UserDirectory::shown() const {
    auto found = entries();
    found.erase(std::unique(found.begin(), found.end(),
                            [](const HostEntry& a, const HostEntry& b) { return a.name == b.name; }),
                found.end());
    return found;
}

std::optional<HostEntry> UserDirectory::find(const CpmName& name) const {
    if (!fd_) return std::nullopt;
    // The upper-case spelling sorts first among its equals, so trying it directly gives the same
    // file as the scan below without reading the directory.
    if (auto exact = entryOf(fd_.get(), hostNameOf(name), name)) return exact;
    for (auto& entry : entries()) {
        if (entry.name == name) return entry;
    }
    return std::nullopt;
}

std::optional<HostEntry> UserDirectory::stat(const std::string& hostName) const {
    if (!fd_) return std::nullopt;
    const auto name = cpmNameOfHost(hostName);
    if (!name) return std::nullopt;
    return entryOf(fd_.get(), hostName, *name);
}

// Unlike stat(), takes the CP/M name from the caller, so the host name need not map to one.
std::optional<HostEntry> UserDirectory::statAs(const std::string& hostName, const CpmName& name) const {
    if (!fd_) return std::nullopt;
    return entryOf(fd_.get(), hostName, name);
}

}  // namespace vandro::bdos
