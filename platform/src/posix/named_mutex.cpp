#include "qbx/platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "lock_file.h"
#include "qbx/platform/ascii.h"
#include "qbx/platform/paths.h"

namespace qbx::plat {

namespace {

// How often a waiting Acquire looks again.
constexpr Millis kPollMs = 5;
// Longest escaped name kept whole; NAME_MAX is 255 and the prefix and suffix
// need room.
constexpr std::size_t kMaxEscaped = 160;
constexpr std::size_t kShortenedKeep = 120;

// Lock files held by this process. flock alone cannot refuse a second owner
// in the same process (a descriptor inherited or duplicated shares the lock),
// so the process keeps its own list of what it holds.
struct HeldLocks {
  std::mutex mutex;
  std::set<std::string> paths;
};

HeldLocks& Held() {
  // Never destroyed: a mutex released from a static destructor after this one
  // ran would otherwise touch a dead table.
  static HeldLocks& held = *new HeldLocks;
  return held;
}

bool KeptAsIs(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::uint64_t Fnv1a64(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

enum class TryResult { kLocked, kBusy, kError };

// One non-blocking attempt on the lock file at path.
TryResult TryLock(const std::string& path, int& fdOut, int& errOut) {
  const int fd = detail::OpenLockFile(path, 0644);
  if (fd < 0) {
    errOut = errno;
    return TryResult::kError;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK || err == EINTR) return TryResult::kBusy;
    errOut = err;
    return TryResult::kError;
  }
  // Someone may have removed the file between our open and flock; a lock on an
  // unlinked file excludes nobody, so look again.
  struct stat held {};
  struct stat now {};
  if (fstat(fd, &held) != 0 || lstat(path.c_str(), &now) != 0 || held.st_dev != now.st_dev ||
      held.st_ino != now.st_ino) {
    close(fd);
    return TryResult::kBusy;
  }
  fdOut = fd;
  return TryResult::kLocked;
}

}  // namespace

std::string NamedMutexFileName(const std::string& name) {
  std::string_view rest = name;
  std::string out;
  if (StartsWithIgnoringCase(rest, "Global\\")) {
    rest.remove_prefix(7);
    out = "qbx-";
  } else {
    if (StartsWithIgnoringCase(rest, "Local\\")) rest.remove_prefix(6);
    out = "qbx-local.";
  }
  std::string escaped;
  for (unsigned char c : rest) {
    if (KeptAsIs(c)) {
      escaped += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    }
  }
  if (escaped.size() > kMaxEscaped) {
    // '~' never comes out of the escaping, so a shortened name cannot equal a
    // whole one.
    char hash[24];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a64(name)));
    escaped.resize(kShortenedKeep);
    escaped += hash;
  }
  return out + escaped + ".lock";
}

NamedMutex::NamedMutex(const std::string& name)
    : name_(name), path_(JoinPath(LockDirectory(), NamedMutexFileName(name))) {}

NamedMutex::~NamedMutex() {
  Release();
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      error_(other.error_) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Release();
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

NamedMutexWait NamedMutex::Acquire(Millis timeout) {
  if (fd_ >= 0) return NamedMutexWait::kAcquired;
  error_ = 0;

  if (const int err = detail::PrepareLockFolder(std::filesystem::path(path_).parent_path());
      err != 0) {
    error_ = err;
    return NamedMutexWait::kFailed;
  }

  const Millis deadline = DeadlineAfter(timeout);
  HeldLocks& held = Held();
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(held.mutex);
      if (held.paths.count(path_) == 0) {
        int fd = -1;
        int err = 0;
        switch (TryLock(path_, fd, err)) {
          case TryResult::kLocked:
            held.paths.insert(path_);
            fd_ = fd;
            return NamedMutexWait::kAcquired;
          case TryResult::kError:
            error_ = err;
            return NamedMutexWait::kFailed;
          case TryResult::kBusy:
            break;
        }
      }
    }
    const Millis left = Remaining(deadline);
    if (left == 0) return NamedMutexWait::kTimeout;
    Delay(left == kForever ? kPollMs : std::min(left, kPollMs));
  }
}

void NamedMutex::Release() {
  if (fd_ < 0) return;
  HeldLocks& held = Held();
  std::lock_guard<std::mutex> lk(held.mutex);
  close(fd_);
  fd_ = -1;
  held.paths.erase(path_);
}

}  // namespace qbx::plat
