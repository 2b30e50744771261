/*
 * Keeps a bounded list of open host files, looked up by the FCB bound to them or by drive, user
 * and name. Each successful lookup stamps the file from a shared counter, and a full list gives up
 * an entry chosen by those stamps. The list's nodes do not move, so a returned pointer holds until
 * its file is closed, discarded or evicted; open and adopt can evict. Closing syncs and, for a
 * pending file, moves it onto its name; discarding does neither.
 */
#include "files/bdos_open_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "files/disk_faults.h"

namespace vandro::bdos {

namespace {

// O_NONBLOCK: a FIFO slipped in under a file's name must not block the open.
constexpr int kFileFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Device and inode together identify a file, whatever its name has come to mean since the entry
// was read.
bool sameFile(const struct stat& st, const HostEntry& entry) {
    return S_ISREG(st.st_mode) && st.st_dev == entry.device && st.st_ino == entry.inode;
}

// landedUnsynced means the rename has happened but the directory sync failed: close must then let
// the file go and still report failure.
enum class Landing { failed, landed, landedUnsynced };

// Moves a pending file onto its name: only a file of that name is replaced (a
// read-only one never), and nothing that is not a visible file.
bool renameOntoName(OpenFile& file, std::string& target) {
    const int dirFd = file.dir.fd();
    const auto existing = file.dir.find(file.key.name);
    if (existing) {
        if (existing->readOnly()) return false;
        // The existing spelling is kept: when the directory holds "readme.txt", the new data takes
        // that name and no second file README.TXT appears beside it.
        target = existing->hostName;
        return diskRename(dirFd, file.hostName.c_str(), target.c_str(), 0) == 0;
    }
    target = hostNameOf(file.key.name);
    // No visible file has the name, but a symlink or a directory still may. RENAME_NOREPLACE makes
    // the host refuse then, in the same step as the move.
    if (diskRename(dirFd, file.hostName.c_str(), target.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Some file systems cannot refuse to replace: look first, then move.
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st;
    // Only ENOENT counts as a free name; any other error of the look-up is treated as occupied.
    if (fstatat(dirFd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
    return diskRename(dirFd, file.hostName.c_str(), target.c_str(), 0) == 0;
}

// The data first, so that the name never shows a file whose records are not on the
// disk; the directory after, so that the name itself lasts.
Landing land(OpenFile& file) {
    if (diskSyncFile(file.fd.get()) != 0) return Landing::failed;
    std::string target;
    if (!renameOntoName(file, target)) return Landing::failed;
    // Both fields change together, because current() picks its look-up by `pending` and would miss
    // the file under its old host name.
    file.hostName = target;
    file.pending = false;
    return diskSyncDirectory(file.dir.fd()) == 0 ? Landing::landed : Landing::landedUnsynced;
}

}  // namespace

std::optional<HostEntry> OpenFile::current() const {
    // A pending host name does not fit 8.3, so stat would not find it; statAs is given the name to
    // show instead.
    auto entry = pending ? dir.statAs(hostName, key.name) : dir.stat(hostName);
    if (!entry || entry->device != device || entry->inode != inode) return std::nullopt;
    return entry;
}

OpenFiles::~OpenFiles() { dropAll(); }

OpenFile* OpenFiles::open(const FileKey& key, UserDirectory dir, const HostEntry& entry) {
    const bool writable = !entry.readOnly();
    UniqueFd fd(openat(dir.fd(), entry.hostName.c_str(), (writable ? O_RDWR : O_RDONLY) | kFileFlags));
    if (!fd) return nullptr;
    struct stat st;
    // The name may have changed hands between the directory look-up and the open, so the identity
    // is checked on the descriptor itself.
    if (fstat(fd.get(), &st) != 0 || !sameFile(st, entry)) return nullptr;
    OpenFile file{key, std::move(dir), entry.hostName, std::move(fd), writable};
    file.device = st.st_dev;
    file.inode = st.st_ino;
    return keep(std::move(file));
}

OpenFile* OpenFiles::adopt(const FileKey& key, UserDirectory dir, const std::string& hostName, UniqueFd fd,
                           bool pending) {
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (pending) unlinkat(dir.fd(), hostName.c_str(), 0);
        return nullptr;
    }
    OpenFile file{key, std::move(dir), hostName, std::move(fd), true};
    // Makes close sync the directory even when no record was ever written.
    file.made = true;
    file.pending = pending;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    return keep(std::move(file));
}

OpenFile* OpenFiles::keep(OpenFile&& file) {
    if (files_.size() >= kMaxOpen) {
        // A pending file is never the one let go: that would remove it.
        auto oldest = std::min_element(files_.begin(), files_.end(), [](const OpenFile& a, const OpenFile& b) {
            // Sorts files that are not pending first, then by age: one last used at 9 is picked
            // before a pending one last used at 2.
            return a.pending != b.pending ? b.pending : a.lastUse < b.lastUse;
        });
        discard(&*oldest);
    }
    file.lastUse = ++uses_;
    files_.push_back(std::move(file));
    return &files_.back();
}

OpenFile* OpenFiles::boundTo(const uint8_t* fcb, const CpmName& name) {
    for (auto& file : files_) {
        // The key's drive and user are not compared, so the FCB still reaches its file after
        // either has changed. The drive byte and the name are, since a program may reuse the same
        // FCB memory for another file.
        if (file.boundFcb == fcb && file.boundDriveByte == fcb[0] && file.key.name == name) {
            file.lastUse = ++uses_;
            return &file;
        }
    }
    return nullptr;
}

OpenFile* OpenFiles::find(const FileKey& key) {
    for (auto& file : files_) {
        if (file.key == key && !file.pending) {
            file.lastUse = ++uses_;
            return &file;
        }
    }
    return nullptr;
}

OpenFile* OpenFiles::findPending(const FileKey& key) {
    for (auto& file : files_) {
        if (file.key == key && file.pending) {
            file.lastUse = ++uses_;
            return &file;
        }
    }
    return nullptr;
}

void OpenFiles::bind(OpenFile* file, const uint8_t* fcb) {
    // One FCB address leads to one file at most. A file also holds a single binding, so binding
    // another FCB to it replaces the earlier one.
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
    bool ok = true;
    if (file->pending) {
        const Landing landing = land(*file);
        // This is the one path on which the file stays in the list. On the others it is erased
        // even when false is returned, and the pointer must not be used again.
        if (landing == Landing::failed) return false;
        ok = landing == Landing::landed;
    } else {
        ok = !file->written || diskSyncFile(file->fd.get()) == 0;
        if (file->made && diskSyncDirectory(file->dir.fd()) != 0) ok = false;
    }
    // Closed by hand so that an error from the close reaches the result.
    if (!file->fd.close()) ok = false;
    files_.remove_if([file](const OpenFile& f) { return &f == file; });
    return ok;
}

bool OpenFiles::discard(OpenFile* file) {
    bool removed = false;
    // Only while its pending name still leads to this very file.
    if (file->pending && file->current()) removed = unlinkat(file->dir.fd(), file->hostName.c_str(), 0) == 0;
    files_.remove_if([file](const OpenFile& f) { return &f == file; });
    return removed;
}

void OpenFiles::dropName(const FileKey& key) {
    for (auto it = files_.begin(); it != files_.end();) {
        // The next position is taken first, because discard erases the node `it` stands on.
        auto next = std::next(it);
        if (it->key == key && !it->pending) discard(&*it);
        it = next;
    }
}

void OpenFiles::dropPending() {
    for (auto it = files_.begin(); it != files_.end();) {
        auto next = std::next(it);
        if (it->pending) discard(&*it);
        it = next;
    }
}

void OpenFiles::dropDrive(int drive) {
    for (auto it = files_.begin(); it != files_.end();) {
        auto next = std::next(it);
        // Pending files of the drive are included, unlike in dropName, and discard unlinks them.
        if (it->key.drive == drive) discard(&*it);
        it = next;
    }
}

void OpenFiles::dropAll() {
    while (!files_.empty()) discard(&files_.front());
}

}  // namespace vandro::bdos
