// A stand-in driver library for the selector tests, with every export of the
// driver export table (a fake's export list may leave some out). Each file made
// from it stands for the driver library whose name it carries, and knows that
// name from its own file. It appends one line per call to fake_drivers.log in
// the Windows directory ("<name> <entry> <handle> <arguments>", an open with the
// first three bytes of its TransportConfig) and answers what fake_drivers.ini
// there says: [<name>] <entry>=<result> (default 0), LinkHandle=<handle its
// opens write> (default 1).
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "qbx/driver/driver_export_decls.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"

namespace {

constexpr const char* kControlFile = "fake_drivers.ini";
constexpr const char* kLogFile = "fake_drivers.log";

std::string OwnName() {
  std::string path = qbx::plat::ModulePath(reinterpret_cast<const void*>(&OwnName));
  path = path.substr(path.find_last_of('/') + 1);
  if (path.size() > 3 && path.compare(path.size() - 3, 3, ".so") == 0) path.resize(path.size() - 3);
  return path;
}

int Control(const char* key, int fallback) {
  return static_cast<int>(
      qbx::plat::GetPrivateProfileInt(OwnName().c_str(), key, fallback, kControlFile));
}

void Log(const std::string& line) {
  const std::string path = qbx::plat::JoinPath(qbx::plat::WindowsDirectory(), kLogFile);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "a"), &std::fclose);
  if (file) std::fprintf(file.get(), "%s\n", line.c_str());
}

template <typename T>
void Put(std::string& line, T value) {
  if constexpr (std::is_pointer_v<T>) {
    line += value != nullptr ? " *" : " null";
  } else {
    line += " " + std::to_string(value);
  }
}

struct Fake {
  const char* entry;

  std::string Start() const { return OwnName() + " " + entry; }

  // Opens: the block's leading bytes say which port, baud and flag the
  // selector handed on.
  std::int32_t operator()(std::uint16_t* handle, qbx::driver::TransportConfig* config) const {
    std::string line = Start();
    if (config == nullptr) {
      line += " null";
    } else {
      for (int i = 0; i < 3; ++i) Put(line, static_cast<unsigned>(config->bytes[i]));
    }
    Log(line);
    const std::int32_t result = Control(entry, 0);
    if (result == 0 && handle != nullptr)
      *handle = static_cast<std::uint16_t>(Control("LinkHandle", 1));
    return result;
  }

  // Text answers name the library and the handle it was given.
  std::int32_t operator()(std::uint16_t handle, char* text) const {
    std::string line = Start();
    Put(line, handle);
    Log(line);
    if (text != nullptr) std::snprintf(text, 64, "%s", line.c_str());
    return Control(entry, 0);
  }

  template <typename... Args>
  std::int32_t operator()(std::uint16_t handle, Args... args) const {
    std::string line = Start();
    Put(line, handle);
    (Put(line, args), ...);
    Log(line);
    return Control(entry, 0);
  }
};

}  // namespace

#define QBX_FAKE_ENTRY(Name, Shape, Owner, Selector, Rest, RestArgs)     \
  extern "C" std::int32_t Name QBX_DRIVER_PARAMS(Shape, Rest) noexcept { \
    try {                                                                \
      return Fake{#Name} QBX_DRIVER_ARGS(handle, RestArgs);              \
    } catch (...) {                                                      \
      return 1;                                                          \
    }                                                                    \
  }
QBX_DRIVER_EXPORTS(QBX_FAKE_ENTRY)
#undef QBX_FAKE_ENTRY
