#pragma once
// Layouts of a file and the folders and links on its way, for the rule that
// decides whether a stored setting may name a program to run or a file to
// hand it (qbx/platform/trusted_file.h). Each layout is built in a fresh
// folder: base/a/b/file, with the file's content and mode given, then spoilt
// (or not) in one way. Tests run as root, so "another user" is uid 65534,
// made with chown; layouts that need it are skipped for other users.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "qbx/testing/temp_dir.h"

namespace qbx::testing {

inline constexpr uid_t kOtherUser = 65534;

struct TrustLayout {
  const char* what;
  bool trusted;
  bool needsRoot;
  // Spoils the layout below base; returns the name to give (the file or a link).
  std::function<std::string(const std::string& base)> arrange;
};

// base/a/b/file with the content and mode; its path.
inline std::string MakeTrustLayoutFile(const std::string& base, const std::string& content,
                                       mode_t mode) {
  mkdir(base.c_str(), 0755);
  mkdir((base + "/a").c_str(), 0755);
  mkdir((base + "/a/b").c_str(), 0755);
  const std::string file = base + "/a/b/file";
  WriteFile(file, content);
  chmod(file.c_str(), mode);
  return file;
}

// A copy of base/a/b/file in base/<folder>/file, the folder made with mode.
inline std::string CopyIntoFolder(const std::string& base, const char* folder, mode_t mode) {
  const std::string dir = base + "/" + folder;
  mkdir(dir.c_str(), 0755);
  chmod(dir.c_str(), mode);
  const std::string file = dir + "/file";
  struct stat st {};
  stat((base + "/a/b/file").c_str(), &st);
  WriteFile(file, ReadFile(base + "/a/b/file"));
  chmod(file.c_str(), st.st_mode & 07777);
  return file;
}

inline std::vector<TrustLayout> TrustLayouts() {
  const auto file = [](const std::string& base) { return base + "/a/b/file"; };
  const auto mode = [file](const char* path, mode_t m) {
    return [file, path, m](const std::string& base) {
      chmod((base + path).c_str(), m);
      return file(base);
    };
  };
  const auto owner = [file](const char* path) {
    return [file, path](const std::string& base) {
      if (lchown((base + path).c_str(), kOtherUser, kOtherUser) != 0) return std::string();
      return file(base);
    };
  };
  const auto link = [](const char* at, const char* target) {
    return [at, target](const std::string& base) {
      symlink(target, (base + at).c_str());
      return base + at;
    };
  };
  return {
      {"the user's file in the user's folders", true, false, file},
      {"the file writable by its group", false, false, mode("/a/b/file", 0775)},
      {"the file writable by others", false, false, mode("/a/b/file", 0757)},
      {"the file of another user", false, true, owner("/a/b/file")},
      {"its folder writable by others", false, false, mode("/a/b", 0777)},
      {"its folder root's and sticky, like /tmp", false, false, mode("/a/b", 01777)},
      {"its folder of another user", false, true, owner("/a/b")},
      {"a folder above writable by others", false, false, mode("/a", 0777)},
      {"a folder above writable by its group", false, false, mode("/a", 0775)},
      {"a folder above of another user", false, true, owner("/a")},
      {"a folder above root's and sticky, like /tmp", true, false, mode("/a", 01777)},
      {"a folder above sticky but of another user", false, true,
       [owner](const std::string& base) {
         chmod((base + "/a").c_str(), 01777);
         return owner("/a")(base);
       }},
      {"a link in a trusted folder into another user's folder", false, true,
       [link](const std::string& base) {
         CopyIntoFolder(base, "other", 0755);
         if (lchown((base + "/other").c_str(), kOtherUser, kOtherUser) != 0) return std::string();
         return link("/a/b/link", "../../other/file")(base);
       }},
      {"a link into a folder writable by others", false, false,
       [link](const std::string& base) {
         CopyIntoFolder(base, "open", 0777);
         return link("/a/b/link", "../../open/file")(base);
       }},
      {"a link in a folder writable by others to a trusted file", false, false,
       [link](const std::string& base) {
         mkdir((base + "/open").c_str(), 0777);
         chmod((base + "/open").c_str(), 0777);
         return link("/open/link", "../a/b/file")(base);
       }},
      {"another user's link in a sticky root folder", false, true,
       [link](const std::string& base) {
         chmod((base + "/a").c_str(), 01777);
         const std::string at = link("/a/link", "b/file")(base);
         if (lchown(at.c_str(), kOtherUser, kOtherUser) != 0) return std::string();
         return at;
       }},
      {"a relative link with .. to a trusted file", true, false, link("/a/b/link", "../b/file")},
      {"a path through a linked folder", true, false,
       [link](const std::string& base) {
         return link("/alias", (base + "/a").c_str())(base) + "/b/file";
       }},
  };
}

}  // namespace qbx::testing
