// One user area of a drive as a host directory: user 0 is the drive's directory,
// user n its subdirectory "n" (never followed when it is a symlink). Everything
// below works relative to the open directory, so no name leaves it.
//
// Only regular files whose names fit 8.3 are entries. The attributes live in the
// file's mode: read-only = no owner write permission, system = owner execute bit.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "files/bdos_names.h"
#include "platform/descriptor.h"

namespace vandro::bdos {

struct HostEntry {
    CpmName name;
    std::string hostName;
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;

    bool readOnly() const;
    bool system() const;
};

class UserDirectory {
public:
    UserDirectory() = default;
    // An invalid directory when the drive's directory or the user's subdirectory
    // cannot be opened; with create, a missing user subdirectory is made.
    static UserDirectory open(const std::string& drivePath, int user, bool create);

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }

    // Every visible file, sorted by name; when two host names show as the same
    // name, the one spelt in upper case comes first.
    std::vector<HostEntry> entries() const;
    // One entry for each name, the file find gives for it: what a listing shows and
    // what a delete of the name takes, leaving any other spelling where it is.
    std::vector<HostEntry> shown() const;
    // The file a name (without '?') refers to: the upper-case host name when it is
    // a regular file, else the first entry of that name.
    std::optional<HostEntry> find(const CpmName& name) const;
    // The entry of one host name, when it is still a visible regular file.
    std::optional<HostEntry> stat(const std::string& hostName) const;
    // The same for a host name that does not fit 8.3 (a pending file's), shown as `name`.
    std::optional<HostEntry> statAs(const std::string& hostName, const CpmName& name) const;

private:
    explicit UserDirectory(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace vandro::bdos
