// ReadVersionInfo: the version note read straight from the file with pread,
// only the headers and note areas, so reading a program's version costs little
// and runs none of its code.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qbx/platform/paths.h"
#include "qbx/platform/version_info.h"
#include "version_note.h"

namespace qbx::plat {

namespace {

class FileSource final : public detail::ByteSource {
 public:
  explicit FileSource(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = static_cast<std::uint64_t>(st.st_size);
      ok_ = true;
    }
  }
  ~FileSource() override {
    if (fd_ >= 0) close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool Ok() const { return ok_; }
  std::uint64_t Size() const override { return size_; }

  bool Read(std::uint64_t offset, void* out, std::size_t size) const override {
    if (offset > size_ || size > size_ - offset) return false;
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
      const ssize_t n = pread(fd_, p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // shrunk under us, or an I/O error
      p += n;
      offset += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
  bool ok_ = false;
};

bool EndsWithDll(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".dll";
}

}  // namespace

std::optional<VersionInfo> ReadVersionInfo(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::string file = TranslatePath(path);
  struct stat st {};
  if (stat(file.c_str(), &st) != 0 && EndsWithDll(path)) {
    // Callers written for Windows name the library as it was called there.
    file = TranslatePath(path.substr(0, path.size() - 4) + ".so");
  }
  FileSource source(file);
  if (!source.Ok()) return std::nullopt;
  return detail::FindVersionNote(source);
}

}  // namespace qbx::plat
