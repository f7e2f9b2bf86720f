#pragma once
// Whole-file replacement shared by the INI writer, the registry store and file
// copies: the new contents go to a temporary file in the target's folder, which
// is then renamed over the target, so a reader sees the old file or the new one,
// never a part.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbx::plat::posix {

// How the new file should be put in place.
struct ReplaceOptions {
  // Permission bits of a file that did not exist; an existing file keeps its own
  // (and, where we may, its owner).
  mode_t newFileMode = 0644;
  // Fails instead of replacing when the target exists (checked atomically).
  bool failIfExists = false;
  // Permission bits to force, whatever the target had (copies take the source's).
  std::optional<mode_t> mode;
};

// Writes contents to path through a temporary file and a rename. False leaves
// the target untouched and no temporary file behind.
bool ReplaceFile(const std::string& path, std::string_view contents, const ReplaceOptions& options = {});

// The whole of a regular file; nothing when it cannot be read (missing
// included) or is not a regular file. Opened without blocking.
std::optional<std::string> ReadWholeFile(const std::string& path);

// A small text file read whole, for files that anyone who can plant a name may
// have made something else: only a regular file of at most maxBytes is read,
// and nothing is opened in a way that can block (a FIFO, a device).
struct SmallFile {
  enum class Status {
    kRead,
    kMissing,     // the path names nothing
    kNotRegular,  // a FIFO, a device, a folder, a socket
    kTooLarge,
    kFailed,  // there, but could not be opened or read
  };
  Status status = Status::kMissing;
  std::string text;  // when read
};
SmallFile ReadSmallRegularFile(const std::string& path, std::uint64_t maxBytes);
// The same through a descriptor already open (and checked by the caller).
SmallFile ReadSmallRegularFd(int fd, std::uint64_t maxBytes);

}  // namespace qbx::plat::posix
