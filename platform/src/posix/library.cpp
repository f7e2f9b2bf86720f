#include "qbx/platform/library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "qbx/platform/ascii.h"
#include "qbx/platform/paths.h"

#ifndef QBX_INSTALL_LIBRARY_DIR
#define QBX_INSTALL_LIBRARY_DIR "/usr/local/lib/qbx"
#endif

namespace qbx::plat {

namespace {

constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;

thread_local std::string tLastError;

void SetError(std::string text) {
  tLastError = std::move(text);
}

std::string TakeDlError() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown loader error";
}

void* Raw(LibraryHandle library) {
  return static_cast<void*>(library);
}

std::string Lower(std::string s) {
  for (char& c : s) c = plat::Lower(c);
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = plat::Upper(c);
  return s;
}

bool EndsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         Lower(std::string(s.substr(s.size() - suffix.size()))) == suffix;
}

// "x.so" or a versioned "x.so.1.2": a Linux library name, taken as it is.
bool IsSharedObjectName(std::string_view file) {
  if (file.size() > 3 && file.substr(file.size() - 3) == ".so") return true;
  const size_t at = file.rfind(".so.");
  if (at == std::string_view::npos || at == 0 || at + 4 == file.size()) return false;
  for (char c : file.substr(at + 4)) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

// The Windows file name of a library as the file we build: "QBXS32.DLL" and
// "QBXS32" become "QBXS32.so".
std::string MapFileName(const std::string& file) {
  if (IsSharedObjectName(file)) return file;
  if (EndsWithIgnoringCase(file, ".dll")) return file.substr(0, file.size() - 4) + ".so";
  return file + ".so";
}

// File names tried in each folder, best first. Our own deliverables carry the
// name as written; other vendors' libraries may follow the Linux habit of a
// "lib" prefix and lower case, and Windows never cared about case.
std::vector<std::string> CandidateNames(const std::string& file) {
  if (IsSharedObjectName(file)) return {file};
  const std::string mapped = MapFileName(file);
  const std::string stem = mapped.substr(0, mapped.size() - 3);
  std::vector<std::string> names;
  auto add = [&names](std::string n) {
    for (const auto& have : names) {
      if (have == n) return;
    }
    names.push_back(std::move(n));
  };
  add(stem + ".so");
  add("lib" + Lower(stem) + ".so");
  add("lib" + stem + ".so");
  add("lib" + Upper(stem) + ".so");
  add(Lower(stem) + ".so");
  add(Upper(stem) + ".so");
  return names;
}

std::vector<std::string> SplitList(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders;
  if (const char* env = std::getenv("QBX_LIBRARY_PATH"); env != nullptr) {
    // Empty and relative entries would mean the current folder: left out.
    for (auto& entry : SplitList(env, ":")) {
      if (!entry.empty() && entry.front() == '/') folders.push_back(std::move(entry));
    }
  }
  if (std::string programDir = ProgramDirectory(); !programDir.empty()) {
    folders.push_back(std::move(programDir));
  }
  folders.emplace_back(QBX_INSTALL_LIBRARY_DIR);
  return folders;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct link_map* LinkMapAt(const void* address) {
  Dl_info info{};
  struct link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return nullptr;
  return map;
}

// The folders the system's search goes through for a dlopen made by this
// library, as the dynamic loader reports them: LD_LIBRARY_PATH as it took it at
// program start, the run paths, the system folders (not its cache). Empty
// entries show as ".".
std::vector<std::string> SystemSearchFolders() {
  std::vector<std::string> folders;
  struct link_map* self = LinkMapAt(reinterpret_cast<const void*>(&SystemSearchFolders));
  if (self == nullptr) return folders;
  const bool inProgram = self->l_name == nullptr || *self->l_name == '\0';
  void* h = dlopen(inProgram ? nullptr : self->l_name, RTLD_LAZY | RTLD_NOLOAD);
  if (h == nullptr) return folders;
  Dl_serinfo size{};
  if (dlinfo(h, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::vector<std::max_align_t> buf((size.dls_size + sizeof(std::max_align_t) - 1) /
                                      sizeof(std::max_align_t));
    auto* info = reinterpret_cast<Dl_serinfo*>(buf.data());
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (dlinfo(h, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) {
        if (info->dls_serpath[i].dls_name != nullptr)
          folders.emplace_back(info->dls_serpath[i].dls_name);
      }
    }
  }
  dlclose(h);
  return folders;
}

// True when the system's search could take file from the current folder: an
// empty or relative entry of LD_LIBRARY_PATH or of a run path (CMake's build
// tree run paths end in an empty entry) holds a file of that name. When the
// loader cannot tell its folders, a file in the current folder is enough.
bool SystemSearchReachesCurrentFolder(const std::string& file,
                                      const std::vector<std::string>& folders) {
  if (folders.empty()) return IsRegularFile(file);
  for (const auto& folder : folders) {
    if (!folder.empty() && folder.front() == '/') continue;
    if (IsRegularFile(folder.empty() ? file : JoinPath(folder, file))) return true;
  }
  return false;
}

LibraryHandle OpenFile(const std::string& path, const std::string& name) {
  dlerror();
  void* h = dlopen(path.c_str(), kOpenFlags);
  if (h == nullptr) {
    SetError(name + ": " + TakeDlError());
    return nullptr;
  }
  return static_cast<LibraryHandle>(h);
}

struct link_map* LinkMapOf(void* handle) {
  struct link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

// dlsym also searches the libraries a library depends on; an entry point must
// be the library's own export, as on Windows.
void* OwnSymbol(void* handle, const char* name) {
  dlerror();
  void* p = dlsym(handle, name);
  if (p == nullptr) return nullptr;
  struct link_map* owner = LinkMapAt(p);
  struct link_map* self = LinkMapOf(handle);
  if (owner != nullptr && self != nullptr && owner != self) return nullptr;
  return p;
}

// "_Name@8" -> "Name"; "" when the name carries no such decoration.
std::string Undecorate(std::string_view name) {
  const size_t at = name.rfind('@');
  if (name.size() < 4 || name.front() != '_' || at == std::string_view::npos || at < 2 ||
      at + 1 == name.size()) {
    return {};
  }
  for (char c : name.substr(at + 1)) {
    if (c < '0' || c > '9') return {};
  }
  return std::string(name.substr(1, at - 1));
}

}  // namespace

LibraryHandle LoadLibrary(const std::string& name) {
  if (name.empty()) {
    SetError("empty library name");
    return nullptr;
  }

  if (const size_t cut = name.find_last_of("/\\"); cut != std::string::npos) {
    if (cut + 1 == name.size()) {
      SetError(name + ": names a folder, not a library");
      return nullptr;
    }
    // Map the file name first, so TranslatePath matches the file we build
    // whatever case the caller wrote.
    const std::string path =
        TranslatePath(name.substr(0, cut + 1) + MapFileName(name.substr(cut + 1)));
    return OpenFile(path, name);
  }

  const std::vector<std::string> candidates = CandidateNames(name);
  const std::vector<std::string> folders = SearchFolders();
  for (const auto& folder : folders) {
    for (const auto& candidate : candidates) {
      const std::string path = JoinPath(folder, candidate);
      if (IsRegularFile(path)) return OpenFile(path, name);
    }
  }

  // The system's own search (without a '/', dlopen looks in LD_LIBRARY_PATH,
  // the run path of this library, the loader cache and the system folders).
  // Where that could reach into the current folder, only its absolute folders
  // are tried, one by one.
  std::string failure;
  const std::vector<std::string> systemFolders = SystemSearchFolders();
  for (const auto& candidate : candidates) {
    if (SystemSearchReachesCurrentFolder(candidate, systemFolders)) {
      for (const auto& folder : systemFolders) {
        if (folder.empty() || folder.front() != '/') continue;
        const std::string path = JoinPath(folder, candidate);
        if (IsRegularFile(path)) return OpenFile(path, name);
      }
      if (failure.empty()) {
        failure =
            "refused " + candidate + ": the system search would take it from the current folder";
      }
      continue;
    }
    dlerror();
    if (void* h = dlopen(candidate.c_str(), kOpenFlags); h != nullptr) {
      return static_cast<LibraryHandle>(h);
    }
    std::string why = TakeDlError();
    // A file found but unusable says more than one not found.
    if (failure.empty() && why.find("No such file") == std::string::npos) failure = std::move(why);
  }
  if (failure.empty()) {
    failure = "not found as";
    for (const auto& candidate : candidates) failure += " " + candidate;
    failure += " in";
    for (const auto& folder : folders) failure += " " + folder;
    failure += " or the system path";
  }
  SetError(name + ": " + failure);
  return nullptr;
}

bool FreeLibrary(LibraryHandle library) {
  if (library == nullptr) {
    SetError("FreeLibrary: no library");
    return false;
  }
  dlerror();
  if (dlclose(Raw(library)) != 0) {
    SetError("FreeLibrary: " + TakeDlError());
    return false;
  }
  return true;
}

void* GetProcAddress(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) {
    SetError("GetProcAddress: no library or no name");
    return nullptr;
  }
  if (void* p = OwnSymbol(Raw(library), name)) return p;
  if (const std::string plain = Undecorate(name); !plain.empty()) {
    if (void* p = OwnSymbol(Raw(library), plain.c_str())) return p;
  }
  SetError(std::string(name) + ": no such entry point in " + LibraryPath(library));
  return nullptr;
}

std::string LastLoadError() {
  return tLastError;
}

std::string LibraryPath(LibraryHandle library) {
  if (library == nullptr) return {};
  struct link_map* map = LinkMapOf(Raw(library));
  if (map == nullptr) return {};
  if (map->l_name == nullptr || *map->l_name == '\0') return ProgramPath();
  return map->l_name;
}

std::string ModulePath(const void* addressInModule) {
  struct link_map* map = LinkMapAt(addressInModule);
  if (map == nullptr) return {};
  // The program's own entry carries no name.
  if (map->l_name == nullptr || *map->l_name == '\0') return ProgramPath();
  return map->l_name;
}

LibraryHandle ModuleHandle(const void* addressInModule) {
  struct link_map* map = LinkMapAt(addressInModule);
  if (map == nullptr || map->l_name == nullptr || *map->l_name == '\0') return nullptr;
  // Looking the loaded library up counts a reference; hand it straight back so
  // the handle stays one the caller does not free.
  void* h = dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  dlclose(h);
  return static_cast<LibraryHandle>(h);
}

std::string ProgramPath() {
  static const std::string path = [] {
    std::string buf(256, '\0');
    for (;;) {
      const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
      if (n < 0) return std::string();
      if (static_cast<size_t>(n) < buf.size()) {
        buf.resize(static_cast<size_t>(n));
        return buf;
      }
      buf.resize(buf.size() * 2);
    }
  }();
  return path;
}

std::string ProgramDirectory() {
  const std::string path = ProgramPath();
  const size_t cut = path.rfind('/');
  if (cut == std::string::npos) return {};
  return cut == 0 ? "/" : path.substr(0, cut);
}

}  // namespace qbx::plat
