/*
 * Each wrapper first asks the DiskFaults object, if one is set, and on a nonzero answer returns -1
 * with errno set without touching the host, so callers see an injected error exactly as a real
 * one.
 */
#include "files/disk_faults.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vandro::bdos {

namespace {

DiskFaults* faults = nullptr;

// The error a set DiskFaults chooses for the call, or 0.
int injected(DiskCall call, size_t& bytes) { return faults ? faults->before(call, bytes) : 0; }

int injected(DiskCall call) {
    size_t none = 0;
    return injected(call, none);
}

int failWith(int error) {
    errno = error;
    return -1;
}

}  // namespace

// Borrowed, not owned: the object must outlive its use here, until another or nullptr is set.
void setDiskFaults(DiskFaults* set) { faults = set; }

ssize_t diskWrite(int fd, const void* data, size_t bytes, off_t offset) {
    size_t allowed = bytes;
    if (const int error = injected(DiskCall::write, allowed)) return failWith(error);
    // A count of 512 lowered to 100 writes at most 100; a raised count is capped at `bytes`, so
    // nothing past `data` is read.
    return pwrite(fd, data, std::min(bytes, allowed), offset);
}

int diskCreate(int dirFd, const char* name, int flags, mode_t mode) {
    if (const int error = injected(DiskCall::create)) return failWith(error);
    // Without O_EXCL in `flags`, a file that already exists is opened instead.
    return openat(dirFd, name, flags | O_CREAT, mode);
}

int diskSyncFile(int fd) {
    if (const int error = injected(DiskCall::syncFile)) return failWith(error);
    return fsync(fd);
}

int diskSyncDirectory(int fd) {
    if (const int error = injected(DiskCall::syncDirectory)) return failWith(error);
    return fsync(fd);
}

int diskRename(int dirFd, const char* from, const char* to, unsigned flags) {
    if (const int error = injected(DiskCall::rename)) return failWith(error);
    return renameat2(dirFd, from, dirFd, to, flags);
}

}  // namespace vandro::bdos
