#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "qbx/platform/paths.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::plat {
namespace {

TEST(Paths, WindowsDirectoryAndLockFolderFollowWindir) {
  const std::string win = testing::TestWindowsDirectory();
  EXPECT_EQ(WindowsDirectory(), win);
  EXPECT_EQ(LockDirectory(), win + "/lock");
  unsetenv("WINDIR");
  EXPECT_EQ(WindowsDirectory(), "/etc/rp1210");
  EXPECT_EQ(LockDirectory(), "/run/lock");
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

}  // namespace
}  // namespace qbx::plat
