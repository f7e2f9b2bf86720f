#include "lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace qbx::plat::detail {

namespace {

bool OursOrRoot(const struct stat& st) {
  return st.st_uid == geteuid() || st.st_uid == 0;
}

// Closes fd keeping errno as err; returns -1 for the caller's result.
int Refuse(int fd, int err) {
  close(fd);
  errno = err;
  return -1;
}

}  // namespace

int PrepareLockFolder(const std::string& dir) {
  const std::filesystem::path parent = std::filesystem::path(dir).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return ec.value();
  }
  const bool made = mkdir(dir.c_str(), 0755) == 0;
  if (!made && errno != EEXIST) return errno;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (!OursOrRoot(st)) {
    err = EPERM;
  } else if (made) {
    // Whatever the umask left.
    if (fchmod(fd, 0755) != 0) err = errno;
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (st.st_uid != geteuid()) {
      err = EPERM;
    } else if (fchmod(fd, st.st_mode & 07755) != 0) {
      err = errno;
    }
  }
  close(fd);
  return err;
}

int OpenLockFile(const std::string& path, mode_t mode) {
  // Non-blocking, so a FIFO planted in its place cannot hold the open.
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | kFlags, mode);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    // Made by root: flock needs no write access.
    fd = open(path.c_str(), O_RDONLY | kFlags);
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0) return Refuse(fd, errno);
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !OursOrRoot(st)) return Refuse(fd, EPERM);
  return fd;
}

}  // namespace qbx::plat::detail
