// Host descriptors kept open across sequential record operations, so that a long
// transfer does not open and close its file once per record.
//
// A file is kept under its key (drive, user, name) and bound to the FCB that
// opened or made it; the bound FCB keeps reaching it when the current drive or user
// changes afterwards, as long as the FCB still names it. Before each use the caller
// checks current(): a file deleted, renamed or replaced behind our back is dropped
// and looked up afresh instead of being written into the void.
//
// A pending file (bdos_pending.h) is kept under the key of the name it will take,
// bound to the FCB that made it, and found by nothing else: to every lookup by name
// that name is still what the directory holds. Closing it puts it under the name;
// letting it go removes it.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "files/bdos_directory.h"
#include "platform/descriptor.h"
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
    UniqueFd fd;
    bool writable = false;  // opened for writing
    bool written = false;   // data written since it was opened
    bool made = false;      // made anew: its directory entry is synced at the close
    bool pending = false;   // under its pending host name until the close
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
    // Takes over the descriptor of a file the caller has just made (a pending one
    // when `pending`; it is removed again when it cannot be kept).
    OpenFile* adopt(const FileKey& key, UserDirectory dir, const std::string& hostName, UniqueFd fd,
                    bool pending = false);

    OpenFile* boundTo(const uint8_t* fcb, const CpmName& name);
    OpenFile* find(const FileKey& key);
    OpenFile* findPending(const FileKey& key);
    void bind(OpenFile* file, const uint8_t* fcb);
    void unbind(const uint8_t* fcb);

    // Closes a file, first making written data durable (and a new file's directory
    // entry); false when that fails. A pending file is synced, put under its name and
    // its directory synced; when it cannot be put there it stays open and pending,
    // and false is returned.
    bool close(OpenFile* file);
    // Lets a file go without syncing it (deleted, replaced, or merely evicted); a
    // pending file is removed. True when a pending file was removed.
    bool discard(OpenFile* file);
    void dropPending();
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
