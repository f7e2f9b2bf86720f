/*
 * Exercises the file attribute and copy helpers on real files under WindowsDirectory(). Files are
 * created under their Unix names, reached through Windows spellings, and then checked by content
 * and by mode bits. The steps within a test build on each other, and the final entry count in the
 * copy test needs a directory that held no other visible entries at the start.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "qbx/platform/files.h"
#include "qbx/platform/paths.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::plat {
namespace {

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A failed
// stat yields 0, which matches none of the modes expected below.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(Files, AttributesAndReadOnly) {
  const std::string dir = WindowsDirectory();
  testing::WriteFile(dir + "/Data/file.txt", "x");
  const std::string windowsName = dir + "\\DATA\\FILE.TXT";  // found through TranslatePath

  EXPECT_EQ(GetFileAttributes(dir + "/missing"), kInvalidFileAttributes);
  EXPECT_EQ(GetFileAttributes(dir + "\\data"), kFileAttributeDirectory);
  EXPECT_EQ(GetFileAttributes(windowsName), kFileAttributeNormal);
  EXPECT_TRUE(FileExists(windowsName));
  EXPECT_FALSE(FileExists(dir + "/Data"));
  EXPECT_FALSE(FileExists(dir + "/missing"));

  // Sets a known mode whatever the umask, with group write on so that its removal can be seen.
  ASSERT_EQ(chmod((dir + "/Data/file.txt").c_str(), 0664), 0);
  ASSERT_TRUE(SetFileReadOnly(windowsName, true));
  EXPECT_EQ(GetFileAttributes(windowsName), kFileAttributeReadOnly);
  EXPECT_EQ(ModeOf(dir + "/Data/file.txt"), 0444u);  // no one may write it, not just the owner
  ASSERT_TRUE(SetFileReadOnly(windowsName, false));
  EXPECT_EQ(GetFileAttributes(windowsName), kFileAttributeNormal);
  EXPECT_FALSE(SetFileReadOnly(dir + "/missing", true));
}

bool RefuseWrite(const std::string&) { return false; }

TEST(Files, CopyFile) {
  const std::string dir = WindowsDirectory();
  const std::string source = dir + "/Firmware.bin";
  // The length is given because the text starts with a NUL: two bytes plus the seven of "payload"
  // make 9.
  testing::WriteFile(source, std::string("\x00\x01payload", 9));
  // An uncommon mode, so a copy created with default permissions would not match it.
  ASSERT_EQ(chmod(source.c_str(), 0750), 0);

  EXPECT_TRUE(CopyFile(dir + "\\FIRMWARE.BIN", dir + "\\copy.bin", true));
  EXPECT_EQ(testing::ReadFile(dir + "/copy.bin"), std::string("\x00\x01payload", 9));
  EXPECT_EQ(ModeOf(dir + "/copy.bin"), 0750u);

  testing::WriteFile(dir + "/other.bin", "other");
  EXPECT_FALSE(CopyFile(source, dir + "/other.bin", true));  // exists
  EXPECT_EQ(testing::ReadFile(dir + "/other.bin"), "other");
  EXPECT_TRUE(CopyFile(source, dir + "/other.bin", false));
  EXPECT_EQ(testing::ReadFile(dir + "/other.bin"), std::string("\x00\x01payload", 9));

  testing::WriteFile(dir + "/locked.bin", "locked");
  ASSERT_TRUE(SetFileReadOnly(dir + "/locked.bin", true));
  EXPECT_FALSE(CopyFile(source, dir + "/locked.bin", false));  // read-only target, as Windows refuses
  EXPECT_EQ(testing::ReadFile(dir + "/locked.bin"), "locked");

  EXPECT_FALSE(CopyFile(dir + "/missing", dir + "/x.bin", false));
  EXPECT_FALSE(CopyFile(source, source, false));

  // With the hook refusing, CopyFile must fail for both an existing and a new target, and the new
  // one must not appear.
  detail::ReplaceFileHook previous = detail::SetReplaceFileHook(&RefuseWrite);
  EXPECT_FALSE(CopyFile(source, dir + "/other.bin", false));
  EXPECT_FALSE(CopyFile(source, dir + "/fresh.bin", true));
  // The hook outlives the test unless put back, and would make later copies fail.
  detail::SetReplaceFileHook(previous);
  EXPECT_FALSE(FileExists(dir + "/fresh.bin"));

  // Nothing but the files made above: no temporary copy left behind.
  int entries = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
  }
  // Firmware.bin, copy.bin, other.bin and locked.bin. Names starting with a dot, such as "." and
  // "..", are not counted; if the directory cannot be opened the count stays 0 and the test fails.
  EXPECT_EQ(entries, 4);
}

}  // namespace
}  // namespace qbx::plat
