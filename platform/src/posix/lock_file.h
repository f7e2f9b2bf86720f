#pragma once
// Opening lock files and their folder safely: a lock folder others can write
// into would let them plant links or files that a privileged process then opens.
#include <sys/types.h>

#include <string>

namespace qbx::plat::detail {

// Makes the lock folder when missing (mode 0755, its parents as needed), then
// checks that it is a real folder, not a link, owned by this process's user or
// root. A folder of our own that others can write into is closed to them; one
// of root that others can write into is refused. 0, or the errno that refused it.
int PrepareLockFolder(const std::string& dir);

// Opens the lock file at path for flock, making it with `mode` when missing, or
// read-only when it is there but not writable. Never through a symbolic link,
// and only a regular file with one name owned by this process's user or root;
// the descriptor is not inherited. -1 with errno set otherwise (ELOOP for a
// link, EPERM for anything else refused).
int OpenLockFile(const std::string& path, mode_t mode);

}  // namespace qbx::plat::detail
