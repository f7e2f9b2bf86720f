#include "qbx/platform/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "posix/replace_file.h"

namespace qbx::plat {

namespace {

int ErrorOf(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? EISDIR : kErrorNotRegularFile;
}

int LastError() {
  return errno != 0 ? errno : EIO;
}

}  // namespace

std::string UserFileErrorText(int error) {
  if (error == kErrorNotRegularFile) return "Not a regular file";
  return std::strerror(error);
}

UserFile::~UserFile() {
  Close();
}

UserFile::UserFile(UserFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

UserFile& UserFile::operator=(UserFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

void UserFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::FILE* UserFile::ToStream(const char* mode) {
  if (fd_ < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd_, mode);
  if (stream == nullptr) {
    error_ = LastError();
    Close();
    return nullptr;
  }
  fd_ = -1;
  return stream;
}

UserFile OpenUserFile(const std::string& path, UserFileAccess access, bool noFollow) {
  UserFile file;
  const auto refuse = [&file](int error) {
    file.Close();
    file.error_ = error;
    return std::move(file);
  };
  // Looked at before it is opened, so that a device is not even opened (an
  // open can have effects of its own, as on a serial port).
  struct stat st {};
  if ((noFollow ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0) {
    if (S_ISLNK(st.st_mode)) return refuse(ELOOP);
    if (!S_ISREG(st.st_mode)) return refuse(ErrorOf(st));
  } else if (errno != ENOENT || access == UserFileAccess::kRead) {
    return refuse(LastError());
  }
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  flags |= access == UserFileAccess::kRead ? O_RDONLY : (O_WRONLY | O_CREAT);
  if (access == UserFileAccess::kAppend) flags |= O_APPEND;
  if (noFollow) flags |= O_NOFOLLOW;
  file.fd_ = ::open(path.c_str(), flags, 0644);
  // ENXIO: a FIFO without a reader, put there since the look.
  if (file.fd_ < 0) return refuse(errno == ENXIO ? kErrorNotRegularFile : LastError());
  // Checked again on the descriptor: the name may have been swapped meanwhile.
  if (::fstat(file.fd_, &st) != 0) return refuse(LastError());
  if (!S_ISREG(st.st_mode)) return refuse(ErrorOf(st));
  if (access == UserFileAccess::kTruncate && ::ftruncate(file.fd_, 0) != 0) {
    return refuse(LastError());
  }
  const int status = ::fcntl(file.fd_, F_GETFL);
  if (status < 0 || ::fcntl(file.fd_, F_SETFL, status & ~O_NONBLOCK) != 0) {
    return refuse(LastError());
  }
  return file;
}

std::optional<std::string> ReadUserFile(const std::string& path, std::uint64_t maxBytes,
                                        int* error) {
  using Status = posix::SmallFile::Status;
  const UserFile file = OpenUserFile(path, UserFileAccess::kRead);
  int failure = file.Error();
  if (file) {
    errno = 0;
    posix::SmallFile read = posix::ReadSmallRegularFd(file.Fd(), maxBytes);
    if (read.status == Status::kRead) return std::move(read.text);
    failure = read.status == Status::kTooLarge ? EFBIG : LastError();
  }
  if (error != nullptr) *error = failure;
  return std::nullopt;
}

int ReplaceUserFile(const std::string& path, std::string_view contents) {
  // The rename would put a regular file in the place of a device or a FIFO;
  // such a choice is refused instead.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return ErrorOf(st);
  errno = 0;
  if (posix::ReplaceFile(path, contents)) return 0;
  return LastError();
}

}  // namespace qbx::plat
