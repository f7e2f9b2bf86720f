#pragma once
// Files whose names a person picks in a file dialog, or that a setting or a
// fixed name in a folder chooses. Anything may stand at such a name: a FIFO
// without a partner (a plain open waits for one for ever), a device, a link to
// an endless file. These opens never wait: the name is looked at first, opened
// without blocking, checked again on the descriptor, and only a regular file
// (or, to write, a new one) is taken; a file read whole is read up to a cap.
// Paths are used as given: callers translate Windows-style names first.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace qbx::plat {

enum class UserFileAccess {
  kRead,      // an existing file
  kAppend,    // written at its end; made when missing
  kTruncate,  // emptied once it is known to be a regular file; made when missing
};
// A file made by an open has the permission bits 0644, less the umask.

// The error of a refusal that no system error names: something other than a
// regular file or a folder stands at the name (a FIFO, a device, a socket).
inline constexpr int kErrorNotRegularFile = -1;

// The system's text for an errno value; "Not a regular file" for
// kErrorNotRegularFile.
std::string UserFileErrorText(int error);

// A descriptor that blocks again once open, or why the file was refused.
class UserFile {
 public:
  UserFile() = default;
  ~UserFile();
  UserFile(UserFile&& other) noexcept;
  UserFile& operator=(UserFile&& other) noexcept;
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // An errno value or kErrorNotRegularFile; 0 while open.
  int Error() const { return error_; }
  std::string ErrorText() const { return UserFileErrorText(error_); }

  // Hands the descriptor to a stdio stream, which closes it from then on. Null,
  // with Error set, when there is none or the stream cannot be made.
  std::FILE* ToStream(const char* mode);

 private:
  friend UserFile OpenUserFile(const std::string&, UserFileAccess, bool);
  void Close();
  int fd_ = -1;
  int error_ = 0;
};

// Opens a file as described above. noFollow refuses a link at the name itself
// (ELOOP) where it would otherwise be followed.
UserFile OpenUserFile(const std::string& path, UserFileAccess access, bool noFollow = false);

// The whole of a regular file of at most maxBytes, opened as OpenUserFile
// opens it to read; nothing otherwise, with the error in *error when given
// (OpenUserFile's, or EFBIG when the file is larger).
std::optional<std::string> ReadUserFile(const std::string& path, std::uint64_t maxBytes,
                                        int* error = nullptr);

// Replaces the file whole: the contents go to a temporary file beside it,
// which is renamed over it only once complete, so a failure (a full disk)
// leaves the old file as it was. A link to a regular file is followed. Refused
// with nothing written when something other than a regular file stands at the
// name. 0, or the error (see detail::SetReplaceFileHook in files.h for tests).
int ReplaceUserFile(const std::string& path, std::string_view contents);

}  // namespace qbx::plat
