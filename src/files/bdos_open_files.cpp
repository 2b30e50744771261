#include "files/bdos_open_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace vandro::bdos {

namespace {

// O_NONBLOCK: a FIFO slipped in under a file's name must not block the open.
constexpr int kFileFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

bool sameFile(const struct stat& st, const HostEntry& entry) {
    return S_ISREG(st.st_mode) && st.st_dev == entry.device && st.st_ino == entry.inode;
}

}  // namespace

std::optional<HostEntry> OpenFile::current() const {
    auto entry = dir.stat(hostName);
    if (!entry || entry->device != device || entry->inode != inode) return std::nullopt;
    return entry;
}

OpenFiles::~OpenFiles() { dropAll(); }

OpenFile* OpenFiles::open(const FileKey& key, UserDirectory dir, const HostEntry& entry) {
    const bool writable = !entry.readOnly();
    const int fd = openat(dir.fd(), entry.hostName.c_str(), (writable ? O_RDWR : O_RDONLY) | kFileFlags);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !sameFile(st, entry)) {
        ::close(fd);
        return nullptr;
    }
    OpenFile file{key, std::move(dir), entry.hostName, fd, writable};
    file.device = st.st_dev;
    file.inode = st.st_ino;
    return keep(std::move(file));
}

OpenFile* OpenFiles::adopt(const FileKey& key, UserDirectory dir, const std::string& hostName, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    OpenFile file{key, std::move(dir), hostName, fd, true};
    file.device = st.st_dev;
    file.inode = st.st_ino;
    return keep(std::move(file));
}

OpenFile* OpenFiles::keep(OpenFile&& file) {
    if (files_.size() >= kMaxOpen) {
        auto oldest = std::min_element(files_.begin(), files_.end(),
                                       [](const OpenFile& a, const OpenFile& b) { return a.lastUse < b.lastUse; });
        discard(&*oldest);
    }
    file.lastUse = ++uses_;
    files_.push_back(std::move(file));
    return &files_.back();
}

OpenFile* OpenFiles::boundTo(const uint8_t* fcb, const CpmName& name) {
    for (auto& file : files_) {
        if (file.boundFcb == fcb && file.boundDriveByte == fcb[0] && file.key.name == name) {
            file.lastUse = ++uses_;
            return &file;
        }
    }
    return nullptr;
}

OpenFile* OpenFiles::find(const FileKey& key) {
    for (auto& file : files_) {
        if (file.key == key) {
            file.lastUse = ++uses_;
            return &file;
        }
    }
    return nullptr;
}

void OpenFiles::bind(OpenFile* file, const uint8_t* fcb) {
    unbind(fcb);
    file->boundFcb = fcb;
    file->boundDriveByte = fcb[0];
}

void OpenFiles::unbind(const uint8_t* fcb) {
    for (auto& file : files_) {
        if (file.boundFcb == fcb) file.boundFcb = nullptr;
    }
}

bool OpenFiles::close(OpenFile* file) {
    bool ok = !file->written || fsync(file->fd) == 0;
    if (::close(file->fd) != 0) ok = false;
    files_.remove_if([file](const OpenFile& f) { return &f == file; });
    return ok;
}

void OpenFiles::discard(OpenFile* file) {
    ::close(file->fd);
    files_.remove_if([file](const OpenFile& f) { return &f == file; });
}

void OpenFiles::dropName(const FileKey& key) {
    for (auto it = files_.begin(); it != files_.end();) {
        auto next = std::next(it);
        if (it->key == key) discard(&*it);
        it = next;
    }
}

void OpenFiles::dropDrive(int drive) {
    for (auto it = files_.begin(); it != files_.end();) {
        auto next = std::next(it);
        if (it->key.drive == drive) discard(&*it);
        it = next;
    }
}

void OpenFiles::dropAll() {
    while (!files_.empty()) discard(&files_.front());
}

}  // namespace vandro::bdos
