// Host descriptors kept open across sequential record operations, so that a long
// transfer does not open and close its file once per record.
//
// A file is kept under its key (drive, user, name) and bound to the FCB that
// opened or made it; the bound FCB keeps reaching it when the current drive or user
// changes afterwards, as long as the FCB still names it. Before each use the caller
// checks current(): a file deleted, renamed or replaced behind our back is dropped
// and looked up afresh instead of being written into the void.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "files/bdos_directory.h"
#include "files/bdos_names.h"

namespace vandro::bdos {

struct FileKey {
    int drive = 0;
    int user = 0;
    CpmName name{};
    bool operator==(const FileKey&) const = default;
};

struct OpenFile {
    FileKey key;
    UserDirectory dir;
    std::string hostName;
    int fd = -1;
    bool writable = false;  // opened for writing
    bool written = false;   // data written since it was opened
    dev_t device = 0;
    ino_t inode = 0;
    const uint8_t* boundFcb = nullptr;
    uint8_t boundDriveByte = 0;
    uint64_t lastUse = 0;

    // The file's entry while its host name still names this very file.
    std::optional<HostEntry> current() const;
};

class OpenFiles {
public:
    OpenFiles() = default;
    OpenFiles(const OpenFiles&) = delete;
    OpenFiles& operator=(const OpenFiles&) = delete;
    ~OpenFiles();

    // Opens an entry's host file, read-write when its owner may write it, else
    // read-only; nothing when the name no longer leads to that regular file.
    OpenFile* open(const FileKey& key, UserDirectory dir, const HostEntry& entry);
    // Takes over a descriptor opened by the caller.
    OpenFile* adopt(const FileKey& key, UserDirectory dir, const std::string& hostName, int fd);

    OpenFile* boundTo(const uint8_t* fcb, const CpmName& name);
    OpenFile* find(const FileKey& key);
    void bind(OpenFile* file, const uint8_t* fcb);
    void unbind(const uint8_t* fcb);

    // Closes a file, first making written data durable; false when that fails.
    bool close(OpenFile* file);
    // Lets a file go without syncing it (deleted, replaced, or merely evicted).
    void discard(OpenFile* file);
    void dropName(const FileKey& key);
    void dropDrive(int drive);
    void dropAll();

private:
    static constexpr size_t kMaxOpen = 8;
    OpenFile* keep(OpenFile&& file);
    std::list<OpenFile> files_;
    uint64_t uses_ = 0;
};

}  // namespace vandro::bdos
