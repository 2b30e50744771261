// Pending files: a file being received is written under a host name of its own in
// the same directory and moves onto its real name only when it is whole, so that a
// program killed or a machine stopped mid-way leaves either the whole file or none.
//
// The name is ".vandro-<pid>-<NAME.TYP>": the leading dot keeps it out of every
// directory search and name lookup (no such name fits 8.3), the process id keeps two
// programs receiving into one directory apart. Its maker holds an exclusive lock on
// it while it lives; a pending file whose lock can be taken is a dead run's
// leftover, and only such a file, of exactly this form, is ever removed.
#pragma once
#include <string>

#include "files/bdos_directory.h"
#include "files/bdos_names.h"
#include "platform/descriptor.h"

namespace vandro::bdos {

std::string pendingHostName(const CpmName& name);

// Makes this process's pending file of the name, locked; none when it cannot be made.
UniqueFd createPending(const UserDirectory& dir, const std::string& hostName);

// Removes the leftovers of runs that have gone from one directory.
void removeAbandonedPending(const UserDirectory& dir);

// Whether something that is no visible file (a symlink, a directory, a device)
// holds a host name, so that no file may be put there.
bool hostNameBlocked(const UserDirectory& dir, const std::string& hostName);

}  // namespace vandro::bdos
