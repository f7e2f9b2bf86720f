#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qbx/platform/paths.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::plat {
namespace {

// Without a Windows directory the lock folder is one of our own, never the
// shared /run/lock that anyone may write into.
TEST(Paths, WindowsDirectoryAndLockFolderFollowWindir) {
  const std::string win = testing::TestWindowsDirectory();
  EXPECT_EQ(WindowsDirectory(), win);
  EXPECT_EQ(LockDirectory(), win + "/lock");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string oldRuntime = runtime ? runtime : "";
  unsetenv("WINDIR");
  EXPECT_EQ(WindowsDirectory(), "/etc/rp1210");
  const std::string user = "/run/lock/qbx-" + std::to_string(geteuid());
  setenv("XDG_RUNTIME_DIR", "/run/user/4321", 1);
  EXPECT_EQ(LockDirectory(), geteuid() == 0 ? "/run/lock/qbx" : "/run/user/4321/qbx");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(LockDirectory(), geteuid() == 0 ? "/run/lock/qbx" : user);
  if (runtime) setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
  setenv("WINDIR", win.c_str(), 1);
}

TEST(Paths, TranslateMatchesExistingComponentsIgnoringCase) {
  const std::string win = WindowsDirectory();
  testing::WriteFile(win + "/NativeDrivers/vh121032.ini", "x");
  testing::WriteFile(win + "/RP121032.INI", "y");
  struct Case {
    std::string in, out;
  } cases[] = {
      {win + "\\VH121032.INI", win + "/VH121032.INI"},  // nothing there: kept as written
      {win + "\\nativedrivers\\VH121032.INI", win + "/NativeDrivers/vh121032.ini"},
      {win + "/rp121032.ini", win + "/RP121032.INI"},
      {win + "/NATIVEDRIVERS/missing/Deeper.txt", win + "/NativeDrivers/missing/Deeper.txt"},
      {"C:" + win + "\\rp121032.ini", win + "/RP121032.INI"},
      {".\\VHD.INI", "./VHD.INI"},
  };
  for (const auto& c : cases) EXPECT_EQ(TranslatePath(c.in), c.out) << c.in;
}

TEST(Paths, BareProfileNameLivesInTheWindowsDirectory) {
  const std::string win = WindowsDirectory();
  testing::WriteFile(win + "/VH121032.INI", "z");
  EXPECT_EQ(ResolveProfilePath("vh121032.ini"), win + "/VH121032.INI");
  EXPECT_EQ(ResolveProfilePath("VH_QBX32.ini"), win + "/VH_QBX32.ini");
  EXPECT_EQ(ResolveProfilePath(".\\VHD.INI"), "./VHD.INI");
}

// Absolute however long (past any first guess at a buffer); a folder that was
// removed under the process is still "." rather than some other folder.
TEST(Paths, CurrentFolderIsAbsoluteOrTheDotOfAFolderGone) {
  namespace fs = std::filesystem;
  const fs::path old = fs::current_path();
  fs::path deep = WindowsDirectory();
  while (deep.string().size() <= 600) deep /= std::string(60, 'd');
  fs::create_directories(deep);
  fs::current_path(deep);
  EXPECT_EQ(CurrentFolder(), deep.string());
  const fs::path gone = deep / "gone";
  fs::create_directory(gone);
  fs::current_path(gone);
  fs::remove(gone);
  EXPECT_EQ(CurrentFolder(), ".");
  fs::current_path(old);
  EXPECT_EQ(CurrentFolder(), old.string());
}

}  // namespace
}  // namespace qbx::plat
