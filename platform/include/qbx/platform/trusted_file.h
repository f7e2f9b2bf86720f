#pragma once
// The one rule for files that decide what runs on the word of a stored
// setting: the registry store that names a program, that program (the help
// reader, the firmware updater) and the firmware file handed to the updater.
// A file counts only when no one but root and the user this process runs as
// could have put it there or can change it before it is used:
// - the name is resolved one component at a time from the root, never letting
//   the system follow a link on its own: a link is followed only when root or
//   the user owns it, and every folder passed through on the way (the links'
//   folders and those of the real path) is checked;
// - every such folder is owned by root or the user and writable by no one else;
//   a root-owned folder with the sticky bit (such as /tmp) passes too, except as
//   the file's own folder: there others may add names, but not move ours;
// - the file itself is a regular file owned by root or the user and writable by
//   no one else.
// What is checked stays open: read it, or start it (ProcessStartOptions::
// programFd), through the descriptor, never again by its name.
#include <string>

namespace qbx::plat {

enum class TrustStatus {
  kTrusted,
  kMissing,     // the file, or a folder on its way, does not exist
  kNotRegular,  // a folder, a FIFO, a device or a socket
  kUntrusted,   // the rule refuses the file or something on its way
  kFailed,      // there, but could not be looked at or opened (Error says why)
};

class TrustedFile {
 public:
  // path must be absolute (a relative one is kUntrusted: its meaning would
  // depend on the current folder).
  static TrustedFile Open(const std::string& path);
  // The same for a program to start: a name ending in ".exe" that does not
  // exist is tried without it, since the programs of this system have none.
  static TrustedFile OpenProgram(const std::string& path);

  TrustedFile() = default;
  ~TrustedFile();
  TrustedFile(TrustedFile&& other) noexcept;
  TrustedFile& operator=(TrustedFile&& other) noexcept;
  TrustedFile(const TrustedFile&) = delete;
  TrustedFile& operator=(const TrustedFile&) = delete;

  TrustStatus Status() const { return status_; }
  bool Trusted() const { return status_ == TrustStatus::kTrusted; }
  // Open read-only (or, for a file the user may not read, only for starting)
  // when trusted; -1 otherwise.
  int Fd() const { return fd_; }
  // The path with every link resolved (when trusted).
  const std::string& RealPath() const { return realPath_; }
  // For a log line: what failed, naming the file or folder.
  const std::string& Why() const { return why_; }
  // errno behind kMissing and kFailed (ENOENT, EACCES, ...), else 0.
  int Error() const { return error_; }

 private:
  class Walk;

  TrustStatus status_ = TrustStatus::kMissing;
  int fd_ = -1;
  int error_ = 0;
  std::string realPath_;
  std::string why_;
};

}  // namespace qbx::plat
