#pragma once
// System-wide named mutexes ("Global\USBQBX": one process owns the USB adapter).
// Each name maps to a lock file in LockDirectory() held with flock, so the
// kernel releases it when the owning process dies, however it dies. Within a
// process a name has one owner too: a second acquire from any thread, through
// any library, is refused as one from another process would be.
#include <string>

#include "qbx/platform/clock.h"

namespace qbx::plat {

enum class NamedMutexWait {
  kAcquired,  // this object now owns the name
  kTimeout,   // another owner (in this process or another) kept it
  kFailed,    // the lock file or its folder could not be made or opened, or is not
              // ours alone (a link, another user's, ...; see Error())
};

// File name (no folder) of the lock file behind a mutex name. "Global\NAME"
// gives "qbx-NAME.lock"; "Local\NAME" and a bare "NAME" give
// "qbx-local.NAME.lock", so the two namespaces stay apart as on Windows.
// Characters other than letters, digits, '-' and '_' are written as %XX, so no
// name can reach outside the lock folder or collide with another; overlong
// names are shortened with a hash of the whole name.
std::string NamedMutexFileName(const std::string& name);

// One object is used by one thread at a time; different objects of one name
// may be used from any threads.
class NamedMutex {
 public:
  // Binds the name to its lock file in the lock folder in force now; acquires
  // nothing yet.
  explicit NamedMutex(const std::string& name);
  // Releases when held.
  ~NamedMutex();
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits up to timeout (kForever: no limit, 0: one try) on the clock in force
  // for the name, polling every few milliseconds. Acquiring an object that
  // already holds the name returns kAcquired at once.
  NamedMutexWait Acquire(Millis timeout);
  // Gives the name up; harmless when not held.
  void Release();

  bool IsHeld() const { return fd_ >= 0; }
  const std::string& Name() const { return name_; }
  const std::string& LockFilePath() const { return path_; }
  // errno behind the last kFailed, 0 otherwise.
  int Error() const { return error_; }

 private:
  std::string name_;
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace qbx::plat
