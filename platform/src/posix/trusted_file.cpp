// The trust rule, walked with descriptors: each folder is opened from the one
// before it without following links, checked on the descriptor, and only then
// used to look up the next name, so nothing can be swapped in between.
#include "qbx/platform/trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "qbx/platform/ascii.h"
#include "qbx/platform/paths.h"

namespace qbx::plat {

namespace {

// As the kernel does, so a loop of links ends.
constexpr int kMaxLinks = 40;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(-1); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool TrustedOwner(uid_t uid) {
  return uid == 0 || uid == geteuid();
}

bool OthersMayWrite(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Like /tmp: anyone may add a name, but only its owner (or root) may move it.
bool StickyRootFolder(const struct stat& st) {
  return st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool EndsWithExe(const std::string& p) {
  return p.size() > 4 && EqualsIgnoringCase(std::string_view(p).substr(p.size() - 4), ".exe");
}

}  // namespace

class TrustedFile::Walk {
 public:
  explicit Walk(TrustedFile& out) : out_(out) {}

  void Run(const std::string& path) {
    if (path.empty() || path.front() != '/') {
      Fail(TrustStatus::kUntrusted, "\"" + path + "\" is not an absolute path");
      return;
    }
    const std::vector<std::string> parts = Components(path);
    rest_.assign(parts.begin(), parts.end());
    if (!EnterRoot()) return;
    while (!rest_.empty()) {
      const std::string name = std::move(rest_.front());
      rest_.pop_front();
      if (name == ".") continue;
      if (!Step(name)) return;
    }
    Fail(TrustStatus::kNotRegular, dirPath_ + " is a folder");
  }

 private:
  // One name looked up in the current folder. False when the walk ends.
  bool Step(const std::string& name) {
    if (name == "..") return EnterFolder(name, ParentOf(dirPath_));
    const std::string path = JoinPath(dirPath_, name);
    struct stat st {};
    if (fstatat(dir_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return FailErrno(path);
    }
    if (S_ISLNK(st.st_mode)) return FollowLink(name, path, st);
    if (rest_.empty()) {
      OpenFile(name, path, st);
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      out_.error_ = ENOTDIR;
      return Fail(TrustStatus::kMissing, path + " is not a folder");
    }
    return EnterFolder(name, path);
  }

  bool EnterRoot() {
    Descriptor root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0) return FailErrno("/");
    if (!FolderTrusted(root.Get(), "/")) return false;
    dir_ = std::move(root);
    dirPath_.assign(1, '/');  // not = "/": g++ 12 warns falsely
    return true;
  }

  bool EnterFolder(const std::string& name, const std::string& path) {
    Descriptor next(
        openat(dir_.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.Get() < 0) return FailErrno(path);
    if (!FolderTrusted(next.Get(), path)) return false;
    dir_ = std::move(next);
    dirPath_ = path;
    return true;
  }

  // Any folder on the way; the file's own folder is held to more below.
  bool FolderTrusted(int fd, const std::string& path) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return FailErrno(path);
    if (!TrustedOwner(st.st_uid)) {
      return Fail(TrustStatus::kUntrusted, "folder " + path + " belongs to another user");
    }
    if (OthersMayWrite(st) && !StickyRootFolder(st)) {
      return Fail(TrustStatus::kUntrusted, "folder " + path + " may be changed by other users");
    }
    return true;
  }

  // A link counts only when root or the user made it; its target is walked
  // like the rest of the name.
  bool FollowLink(const std::string& name, const std::string& path, const struct stat& st) {
    if (++links_ > kMaxLinks) {
      out_.error_ = ELOOP;
      return Fail(TrustStatus::kFailed, path + ": too many links");
    }
    if (!TrustedOwner(st.st_uid)) {
      return Fail(TrustStatus::kUntrusted, "link " + path + " belongs to another user");
    }
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = readlinkat(dir_.Get(), name.c_str(), target.data(), target.size());
    if (n < 0) return FailErrno(path);
    if (static_cast<std::size_t>(n) >= target.size() || n == 0) {
      return Fail(TrustStatus::kUntrusted, "link " + path + " changed while it was checked");
    }
    target.resize(static_cast<std::size_t>(n));
    const std::vector<std::string> parts = Components(target);
    rest_.insert(rest_.begin(), parts.begin(), parts.end());
    return target.front() != '/' || EnterRoot();
  }

  void OpenFile(const std::string& name, const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
      Fail(TrustStatus::kNotRegular, path + " is not a regular file");
      return;
    }
    // Others may add names to a sticky folder: a folder the file's own name
    // sits in must be closed to them.
    struct stat folder {};
    if (fstat(dir_.Get(), &folder) != 0) {
      FailErrno(dirPath_);
      return;
    }
    if (OthersMayWrite(folder)) {
      Fail(TrustStatus::kUntrusted, "folder " + dirPath_ + " may be changed by other users");
      return;
    }
    const int flags = O_NOFOLLOW | O_CLOEXEC;
    Descriptor file(openat(dir_.Get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | flags));
    // A program the user may run but not read is still opened for starting.
    if (file.Get() < 0 && errno == EACCES)
      file.Reset(openat(dir_.Get(), name.c_str(), O_PATH | flags));
    struct stat opened {};
    if (file.Get() < 0 || fstat(file.Get(), &opened) != 0) {
      FailErrno(path);
      return;
    }
    if (!S_ISREG(opened.st_mode)) {
      Fail(TrustStatus::kNotRegular, path + " is not a regular file");
    } else if (!TrustedOwner(opened.st_uid)) {
      Fail(TrustStatus::kUntrusted, path + " belongs to another user");
    } else if (OthersMayWrite(opened)) {
      Fail(TrustStatus::kUntrusted, path + " may be changed by other users");
    } else {
      out_.status_ = TrustStatus::kTrusted;
      out_.fd_ = file.Release();
      out_.realPath_ = path;
    }
  }

  bool Fail(TrustStatus status, std::string why) {
    out_.status_ = status;
    out_.why_ = std::move(why);
    return false;
  }

  bool FailErrno(const std::string& path) {
    const int error = errno;
    out_.error_ = error;
    if (error == ENOENT || error == ENOTDIR)
      return Fail(TrustStatus::kMissing, path + " does not exist");
    // Not a link when looked at, one when opened: someone is at work on it.
    if (error == ELOOP)
      return Fail(TrustStatus::kUntrusted, path + " changed while it was checked");
    return Fail(TrustStatus::kFailed, path + ": " + std::strerror(error));
  }

  TrustedFile& out_;
  Descriptor dir_;
  std::string dirPath_;
  std::deque<std::string> rest_;
  int links_ = 0;
};

TrustedFile TrustedFile::Open(const std::string& path) {
  TrustedFile file;
  Walk(file).Run(path);
  return file;
}

TrustedFile TrustedFile::OpenProgram(const std::string& path) {
  TrustedFile file = Open(path);
  if (file.Status() == TrustStatus::kMissing && EndsWithExe(path)) {
    return Open(path.substr(0, path.size() - 4));
  }
  return file;
}

TrustedFile::~TrustedFile() {
  if (fd_ >= 0) close(fd_);
}

TrustedFile::TrustedFile(TrustedFile&& other) noexcept
    : status_(other.status_),
      fd_(std::exchange(other.fd_, -1)),
      error_(other.error_),
      realPath_(std::move(other.realPath_)),
      why_(std::move(other.why_)) {}

TrustedFile& TrustedFile::operator=(TrustedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    status_ = other.status_;
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    realPath_ = std::move(other.realPath_);
    why_ = std::move(other.why_);
  }
  return *this;
}

}  // namespace qbx::plat
