/*
 * Turns paths written the Windows way into paths on this system, and picks the folders for
 * settings and lock files. TranslatePath does the main work, walking a path from the left and
 * matching each component against the disk; ResolveProfilePath first puts bare file names under
 * WindowsDirectory. Nothing is cached, so a result can change with the environment or the disk. A
 * component that is not found stays as written and raises no error.
 */
#include "qbx/platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "qbx/platform/ascii.h"

namespace qbx::plat {

namespace {

bool Exists(const std::string& path) {
  // lstat, so a dangling link still counts as existing and keeps its name.
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The entry of dir whose name equals name ignoring case, or "" when none does.
std::string FindIgnoringCase(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  // Where several names differ only in case, the first in readdir order wins, and that order is
  // unspecified.
  while (dirent* e = readdir(d)) {
    if (EqualsIgnoringCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

std::string WindowsDirectory() {
  const char* w = std::getenv("WINDIR");
  if (w != nullptr && *w != '\0') return w;
  return "/etc/rp1210";
}

std::string LockDirectory() {
  const char* w = std::getenv("WINDIR");
  // WINDIR goes before the user check, so processes sharing a lock must agree on it.
  if (w != nullptr && *w != '\0') return JoinPath(w, "lock");
  // Never /run/lock itself: anyone may plant files there.
  const uid_t uid = geteuid();
  if (uid == 0) return "/run/lock/qbx";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return JoinPath(runtime, "qbx");
  return "/run/lock/qbx-" + std::to_string(uid);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string CurrentFolder() {
  std::string buffer(256, '\0');
  for (;;) {
    // c_str() cuts the result at the terminator; the buffer itself would carry trailing NULs.
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.c_str();
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
}

std::string TranslatePath(const std::string& windowsPath) {
  std::string p = windowsPath;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // "C:\A\b.ini" becomes "/A/b.ini", but "C:b.ini" becomes the relative "b.ini".
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    p.erase(0, 2);
  }
  if (p.empty()) return p;

  const bool absolute = p.front() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    if (end > start) parts.emplace_back(p.substr(start, end - start));
    start = end + 1;
  }

  std::string out = absolute ? "/" : "";
  bool resolving = true;  // once a component is missing, the rest cannot exist either
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string candidate = out.empty() ? part : JoinPath(out, part);
    // An exact name wins over a case variant. ".." is kept, because after a link it need not lead
    // back to the previous component.
    if (resolving && part != "." && part != ".." && !Exists(candidate)) {
      std::string match = FindIgnoringCase(out.empty() ? "." : out, part);
      if (!match.empty()) {
        candidate = out.empty() ? match : JoinPath(out, match);
      } else {
        resolving = false;
      }
    }
    out = candidate;
  }
  if (p.back() == '/' && out.back() != '/') out += '/';
  return out;
}

std::string ResolveProfilePath(const std::string& fileName) {
  if (fileName.find_first_of("/\\") == std::string::npos) {
    return TranslatePath(JoinPath(WindowsDirectory(), fileName));
  }
  return TranslatePath(fileName);
}

}  // namespace qbx::plat
