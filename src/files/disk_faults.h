// The host calls of the file layer that a full or failing disk can make fail, each
// behind one wrapper. The program never sets faults, and then a wrapper is the host
// call and one test of a null pointer. A test or fuzzer sets a DiskFaults object to
// fail chosen calls with the error a disk gives (ENOSPC, EIO), or to cut a write
// short, and so sees what the program does with a disk that fills up or dies.
#pragma once
#include <sys/types.h>

#include <cstddef>

namespace vandro::bdos {

enum class DiskCall {
    create,         // a new host file made
    write,          // one host write call of record data
    syncFile,       // a file's data made durable
    syncDirectory,  // a directory's entries made durable
    rename,         // a host file moved to another name
};

class DiskFaults {
public:
    virtual ~DiskFaults() = default;
    // Asked before each call: 0 lets it go ahead, an errno value makes it fail with
    // that error instead. A write may lower `bytes` to go in only in part.
    virtual int before(DiskCall call, size_t& bytes) = 0;
};

// nullptr (the default) lets every call go to the host unchanged.
void setDiskFaults(DiskFaults* faults);

ssize_t diskWrite(int fd, const void* data, size_t bytes, off_t offset);
int diskCreate(int dirFd, const char* name, int flags, mode_t mode);
int diskSyncFile(int fd);
int diskSyncDirectory(int fd);
int diskRename(int dirFd, const char* from, const char* to, unsigned flags);

}  // namespace vandro::bdos
