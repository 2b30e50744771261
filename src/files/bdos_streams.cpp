/*
 * Treats host files as plain bytes instead of records: size and modification time, reads at an
 * offset, appends at the end, and the move of a finished pending file onto a name that is still
 * free. Reads and appends first check their range against the largest host offset, then loop over
 * short transfers. Nothing is remembered between calls; keepUnderFreeName alone updates the
 * OpenFile it is given.
 */
#include "files/bdos_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

#include "files/disk_faults.h"

namespace vandro::bdos {

namespace {

constexpr uint64_t kLastOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

// The part of a request that lies within what a host offset can address.
size_t addressable(uint64_t offset, size_t bytes) {
    if (offset >= kLastOffset) return 0;
    const uint64_t room = kLastOffset - offset;
    // Two bytes below the limit, a request for ten is cut to 2.
    return bytes < room ? bytes : static_cast<size_t>(room);
}

std::optional<StreamFacts> factsOfStat(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return StreamFacts{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec)};
}

bool nameIsFree(const OpenFile& file, const std::string& target) {
    // Finds a file that shows under the same name in another spelling, such as "readme.txt" for
    // README.TXT. The fstatat below finds what is not a visible file, such as a symlink.
    if (file.dir.find(file.key.name)) return false;
    struct stat st;
    return fstatat(file.dir.fd(), target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool renameOntoFreeName(const OpenFile& file, const std::string& target) {
    const int dirFd = file.dir.fd();
    if (diskRename(dirFd, file.hostName.c_str(), target.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Some file systems cannot refuse to replace: look first, then move.
    if (errno != EINVAL && errno != ENOSYS) return false;
    return nameIsFree(file, target) && diskRename(dirFd, file.hostName.c_str(), target.c_str(), 0) == 0;
}

}  // namespace

std::optional<StreamFacts> factsOf(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return std::nullopt;
    return factsOfStat(st);
}

std::optional<StreamFacts> factsOf(const UserDirectory& dir, const std::string& hostName) {
    struct stat st;
    // A symlink is examined itself and not followed, so it fails the regular-file test and yields
    // nothing.
    if (!dir.valid() || fstatat(dir.fd(), hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return factsOfStat(st);
}

std::optional<size_t> readBytesAt(int fd, uint64_t offset, uint8_t* into, size_t most) {
    // An offset past the limit leaves nothing to read and returns 0, just as the end of the file
    // does.
    const size_t want = addressable(offset, most);
    size_t got = 0;
    while (got < want) {
        const ssize_t n = pread(fd, into + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        // An error drops the bytes already read, so a short count always means the end or the
        // offset limit.
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

bool appendBytes(int fd, const uint8_t* bytes, size_t count) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    // This size is both where the bytes go and the length the file returns to when the append
    // fails.
    const auto end = static_cast<uint64_t>(st.st_size);
    // A shortened append would be a partial one, so it is refused before anything is written.
    if (addressable(end, count) < count) return false;
    size_t put = 0;
    while (put < count) {
        const ssize_t n = diskWrite(fd, bytes + put, count - put, static_cast<off_t>(end + put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    if (put == count) return true;
    // A part of the bytes would leave the file holding what nobody can tell apart
    // from what was received whole.
    if (put > 0 && ftruncate(fd, st.st_size) != 0) {
        // The append is reported as failed either way.
    }
    return false;
}

bool setModified(int fd, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    return futimens(fd, times) == 0;
}

bool appendableInPlace(int fd) {
    struct stat st;
    // With a second hard link, appending would change the file under its other name too; a count
    // of 0 means its name is already gone.
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

Kept keepUnderFreeName(OpenFile& file) {
    // The data is synced before the rename, so the name never appears ahead of its contents.
    if (diskSyncFile(file.fd.get()) != 0) return Kept::no;
    const std::string target = hostNameOf(file.key.name);
    // The rename refuses only the exact target, so find has to rule out other spellings first. On
    // failure the file stays pending under its old host name.
    if (file.dir.find(file.key.name) || !renameOntoFreeName(file, target)) return Kept::no;
    file.hostName = target;
    file.pending = false;
    // The name is already taken at this point, so a failed sync cannot be reported as Kept::no.
    return diskSyncDirectory(file.dir.fd()) == 0 ? Kept::kept : Kept::keptUnsynced;
}

}  // namespace vandro::bdos
