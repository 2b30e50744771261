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

std::optional<HostEntry> entryOf(int dirFd, const std::string& hostName, const CpmName& name) {
    struct stat st;
    if (fstatat(dirFd, hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return HostEntry{name, hostName, st.st_mode, st.st_dev, st.st_ino, st.st_size};
}

bool spelledUpper(const HostEntry& entry) { return entry.hostName == hostNameOf(entry.name); }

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
    const int driveFd = ::open(drivePath.c_str(), kDirectoryFlags);
    if (driveFd < 0 || user == 0) return UserDirectory(driveFd);
    const std::string sub = std::to_string(user);
    int fd = openat(driveFd, sub.c_str(), kDirectoryFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create) {
        if (mkdirat(driveFd, sub.c_str(), kNewDirectoryMode) == 0 || errno == EEXIST)
            fd = openat(driveFd, sub.c_str(), kDirectoryFlags | O_NOFOLLOW);
    }
    close(driveFd);
    return UserDirectory(fd);
}

UserDirectory::UserDirectory(UserDirectory&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UserDirectory& UserDirectory::operator=(UserDirectory&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

UserDirectory::~UserDirectory() {
    if (fd_ >= 0) close(fd_);
}

std::vector<HostEntry> UserDirectory::entries() const {
    std::vector<HostEntry> found;
    if (fd_ < 0) return found;
    // A descriptor of its own, so that reading never moves fd_'s position.
    const int listFd = openat(fd_, ".", kDirectoryFlags);
    if (listFd < 0) return found;
    DIR* dir = fdopendir(listFd);
    if (dir == nullptr) {
        close(listFd);
        return found;
    }
    while (const dirent* d = readdir(dir)) {
        const std::string hostName = d->d_name;
        const auto name = cpmNameOfHost(hostName);
        if (!name) continue;
        if (auto entry = entryOf(fd_, hostName, *name)) found.push_back(std::move(*entry));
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
    if (fd_ < 0) return std::nullopt;
    if (auto exact = entryOf(fd_, hostNameOf(name), name)) return exact;
    for (auto& entry : entries()) {
        if (entry.name == name) return entry;
    }
    return std::nullopt;
}

std::optional<HostEntry> UserDirectory::stat(const std::string& hostName) const {
    if (fd_ < 0) return std::nullopt;
    const auto name = cpmNameOfHost(hostName);
    if (!name) return std::nullopt;
    return entryOf(fd_, hostName, *name);
}

std::optional<HostEntry> UserDirectory::statAs(const std::string& hostName, const CpmName& name) const {
    if (fd_ < 0) return std::nullopt;
    return entryOf(fd_, hostName, name);
}

}  // namespace vandro::bdos
