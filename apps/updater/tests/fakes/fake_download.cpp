// A stand-in for a firmware download library. It appends each call to the file
// named by $FAKE_DOWNLOAD_LOG ("<library> <call> <arguments>"), behaves as
// $FAKE_DOWNLOAD_SCRIPT says ("init=<n> begin=<n> progress=<a,b,...>|none"),
// ("hold=<file>" waits for the file before answering),
// and shows a result box as the real libraries do.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qbx/platform/clock.h"
#include "qbx/platform/library.h"
#include "qbx/platform/message_box.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void (*g_progress)(int) = nullptr;
bool g_usedBefore = false;  // a fresh load starts without it

std::string LibraryName() {
  std::string path = qbx::plat::ModulePath(reinterpret_cast<const void*>(&LibraryName));
  path = path.substr(path.find_last_of('/') + 1);
  return path.substr(0, path.find('.'));
}

void Log(const std::string& line) {
  const char* file = std::getenv("FAKE_DOWNLOAD_LOG");
  if (file == nullptr) return;
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s %s\n", LibraryName().c_str(), line.c_str());
    std::fclose(f);
  }
}

int ScriptValue(const char* key, int fallback) {
  const char* script = std::getenv("FAKE_DOWNLOAD_SCRIPT");
  if (script == nullptr) return fallback;
  const char* at = std::strstr(script, key);
  return at == nullptr ? fallback : std::atoi(at + std::strlen(key));
}

}  // namespace

FAKE_EXPORT int InitializeCommunication(std::int16_t port, void (*progress)(int)) {
  Log("InitializeCommunication " + std::to_string(port) + (g_usedBefore ? " reused" : " fresh"));
  g_usedBefore = true;
  g_progress = progress;
  const int result = ScriptValue("init=", 0);
  if (result != 0) qbx::plat::MessageBox("Fake init failed", "Write Flash Error", 0);
  return result;
}

#ifndef FAKE_WITHOUT_BEGIN
FAKE_EXPORT int BeginDownload(const char* path, const char* tag) {
  Log(std::string("BeginDownload ") + path + " " + tag);
  const char* script = std::getenv("FAKE_DOWNLOAD_SCRIPT");
  const char* steps = script != nullptr ? std::strstr(script, "progress=") : nullptr;
  std::string list = steps != nullptr ? std::string(steps + 9) : std::string("25,50,100");
  list = list.substr(0, list.find(' '));
  if (list != "none") {
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t comma = list.find(',', at);
      g_progress(std::atoi(list.c_str() + at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  // "hold=<file>": the download goes on only once that file exists.
  if (const char* hold = script != nullptr ? std::strstr(script, "hold=") : nullptr) {
    std::string file(hold + 5);
    file = file.substr(0, file.find(' '));
    while (access(file.c_str(), F_OK) != 0) qbx::plat::Delay(5);
  }
  const int result = ScriptValue("begin=", 0);
  qbx::plat::MessageBox("Fake result " + std::to_string(result), "Write Flash", 0);
  return result;
}
#endif
