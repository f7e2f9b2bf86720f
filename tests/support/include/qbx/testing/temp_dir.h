#pragma once
#include <string>

namespace qbx::testing {

// A directory made with mkdtemp under /tmp (short, so Unix socket paths below it
// stay within their limit) and removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const char* prefix = "qbxt");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path of a name inside the directory.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The Windows directory the test main made for the running test.
std::string TestWindowsDirectory();

// Whole-file helpers for fixtures.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace qbx::testing
