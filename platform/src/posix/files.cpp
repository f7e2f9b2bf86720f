/*
 * Offers Windows-style file calls on top of POSIX stat and chmod, passing each path through
 * TranslatePath first. Failures come back as false or kInvalidFileAttributes.
 */
#include "qbx/platform/files.h"

#include <sys/stat.h>

#include "posix/replace_file.h"
#include "qbx/platform/paths.h"

namespace qbx::plat {

std::uint32_t GetFileAttributes(const std::string& path) {
  struct stat st {};
  if (stat(TranslatePath(path).c_str(), &st) != 0) return kInvalidFileAttributes;
  std::uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kFileAttributeDirectory;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kFileAttributeReadOnly;
  // The normal attribute stands for the lack of any other, so it is not combined with them.
  return attributes == 0 ? kFileAttributeNormal : attributes;
}

bool SetFileReadOnly(const std::string& path, bool readOnly) {
  const std::string p = TranslatePath(path);
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Not symmetrical: 0664 becomes 0444 when set, and clearing gives 0644, with write access for
  // the owner alone.
  mode = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return chmod(p.c_str(), mode) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(TranslatePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
  const std::string from = TranslatePath(source);
  const std::string to = TranslatePath(target);
  struct stat src {};
  if (stat(from.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) return false;
  struct stat dst {};
  if (stat(to.c_str(), &dst) == 0) {
    if (failIfExists || S_ISDIR(dst.st_mode) || (dst.st_mode & S_IWUSR) == 0) return false;
    // Device and inode also catch hard links and different spellings of one path.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return false;  // onto itself, as Windows refuses
  }
  std::optional<std::string> contents = posix::ReadWholeFile(from);
  if (!contents) return false;
  posix::ReplaceOptions options;
  // Passed on as well, because the stat above cannot tell of a target created after it.
  options.failIfExists = failIfExists;
  options.mode = src.st_mode & 0777;
  return posix::ReplaceFile(to, *contents, options);
}

}  // namespace qbx::plat
