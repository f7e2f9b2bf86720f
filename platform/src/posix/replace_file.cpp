#include "posix/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "qbx/platform/files.h"
#include "qbx/platform/user_file.h"

namespace qbx::plat {

namespace {
std::atomic<detail::ReplaceFileHook> gReplaceFileHook{nullptr};
}  // namespace

namespace detail {
ReplaceFileHook SetReplaceFileHook(ReplaceFileHook hook) { return gReplaceFileHook.exchange(hook); }
}  // namespace detail

namespace posix {

namespace {

// Closes a descriptor and removes a temporary file unless released.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }
  void Release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool ReplaceFile(const std::string& target, std::string_view contents, const ReplaceOptions& options) {
  if (target.empty()) return false;
  // A link is followed, so the file it names is replaced and the link stays.
  std::string path = target;
  if (struct stat link {}; lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::unique_ptr<char, decltype(&free)> real(realpath(target.c_str(), nullptr), &free);
    if (real) path = real.get();
  }
  struct stat old {};
  const bool existed = stat(path.c_str(), &old) == 0;
  if (existed && options.failIfExists) return false;

  // The temporary file sits beside the target so the rename stays within one
  // file system and is atomic.
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  TempFile temp(fd, name.data());

  mode_t mode = options.mode ? *options.mode : (existed ? (old.st_mode & 07777) : options.newFileMode);
  if (fchmod(temp.Fd(), mode) != 0) return false;
  if (existed && !options.mode && geteuid() == 0) {
    // Keeps the store's owner, so a root-owned file stays root-owned and a
    // user's file stays the user's when root writes it.
    if (fchown(temp.Fd(), old.st_uid, old.st_gid) != 0) return false;
  }
  if (!WriteAll(temp.Fd(), contents) || fsync(temp.Fd()) != 0 || !temp.Close()) return false;

  if (detail::ReplaceFileHook hook = gReplaceFileHook.load(); hook != nullptr && !hook(path)) return false;

  if (options.failIfExists) {
    // link() refuses an existing target atomically, where rename would replace it.
    if (link(temp.Path().c_str(), path.c_str()) != 0) return false;
    return true;  // the temporary name is unlinked by TempFile
  }
  if (rename(temp.Path().c_str(), path.c_str()) != 0) return false;
  temp.Release();
  return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  // Non-blocking and checked once open: a name swapped for a FIFO or a device
  // must not hang or flood the reader.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  if (struct stat st {}; fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string data;
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return data;
}

SmallFile ReadSmallRegularFile(const std::string& path, std::uint64_t maxBytes) {
  using Status = SmallFile::Status;
  // Opened as a file a person chose: looked at first, opened without blocking,
  // checked again on the descriptor.
  const UserFile file = OpenUserFile(path, UserFileAccess::kRead);
  if (file) return ReadSmallRegularFd(file.Fd(), maxBytes);
  SmallFile result;
  switch (file.Error()) {
    // What only the look before the open fails with: the path leads nowhere.
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      result.status = Status::kMissing;
      break;
    case EISDIR:
    case kErrorNotRegularFile:
      result.status = Status::kNotRegular;
      break;
    default:
      result.status = Status::kFailed;
      break;
  }
  return result;
}

SmallFile ReadSmallRegularFd(int fd, std::uint64_t maxBytes) {
  using Status = SmallFile::Status;
  SmallFile result;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    result.status = Status::kFailed;
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.status = Status::kNotRegular;
    return result;
  }
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    result.status = Status::kTooLarge;
    return result;
  }
  result.text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[8192];
  for (off_t at = 0;;) {
    // From the start, wherever the descriptor stands.
    ssize_t n = pread(fd, chunk, sizeof chunk, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.status = Status::kFailed;
      result.text.clear();
      return result;
    }
    if (n == 0) break;
    at += n;
    // The file may grow while it is read.
    if (result.text.size() + static_cast<std::size_t>(n) > maxBytes) {
      result.status = Status::kTooLarge;
      result.text.clear();
      return result;
    }
    result.text.append(chunk, static_cast<std::size_t>(n));
  }
  result.status = Status::kRead;
  return result;
}

}  // namespace posix
}  // namespace qbx::plat
