// Test main of every GoogleTest program: each test runs with a fresh temporary
// Windows directory, so nothing a test does reaches the machine's own INI files,
// registry, lock files or devices. A run started against a Windows directory that
// is not a temporary one is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

bool IsTemporaryDirectory(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(dir, ec);
  if (ec) return false;
  std::vector<std::string> roots{"/tmp"};
  if (const char* t = std::getenv("TMPDIR")) roots.emplace_back(t);
  for (const auto& root : roots) {
    fs::path r = fs::weakly_canonical(root, ec);
    if (ec) continue;
    auto rel = p.lexically_relative(r);
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
  }
  return false;
}

class WindowsDirectoryGuard : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    char pattern[] = "/tmp/qbxw.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::fprintf(stderr, "test harness: cannot make a temporary Windows directory\n");
      std::exit(3);
    }
    dir_ = pattern;
    setenv("WINDIR", dir_.c_str(), 1);
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const char* now = std::getenv("WINDIR");
    if (now == nullptr || dir_ != now) {
      std::fprintf(stderr, "test harness: %s.%s changed WINDIR; refusing to go on\n",
                   info.test_suite_name(), info.name());
      std::exit(3);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    unsetenv("WINDIR");
  }

 private:
  std::string dir_;
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* w = std::getenv("WINDIR"); w != nullptr && !IsTemporaryDirectory(w)) {
    std::fprintf(stderr,
                 "test harness: WINDIR=%s is not a temporary directory; tests never run "
                 "against the machine's own Windows directory\n",
                 w);
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new WindowsDirectoryGuard);
  return RUN_ALL_TESTS();
}
