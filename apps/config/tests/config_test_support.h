#pragma once
// Fixtures shared by the configuration programs' tests: files in the test's
// Windows directory, a hook that refuses or disturbs one file's replacement,
// and the box texts a scripted presenter saw.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qbx/platform/files.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::config::testing {

inline std::string Windir() {
  return qbx::testing::TestWindowsDirectory();
}
inline std::string InWindir(const std::string& name) {
  return Windir() + "/" + name;
}
inline void WriteWindir(const std::string& name, const std::string& text) {
  qbx::testing::WriteFile(InWindir(name), text);
}
inline bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// A vendor INI that discovery loads: one device, one protocol, and the J1939
// parameters given.
inline std::string VendorIni(const std::string& name, const std::string& j1939Params = "Baud=250") {
  return "[VendorInformation]\r\nName=" + name +
         "\r\nDevices=1\r\nProtocols=100\r\n"
         "[DeviceInformation1]\r\nDeviceDescription=QBX Sirius, USB\r\nDeviceName=Sirius\r\n"
         "DeviceParams=USB\r\n"
         "[ProtocolInformation100]\r\nProtocolDescription=SAE J1939\r\nProtocolString=J1939\r\n"
         "ProtocolParams=" +
         j1939Params + "\r\nDevices=1\r\n";
}

// What the replace hook does with one path; every other write goes through.
enum class HookAction { kNone, kRefuse, kCreateFirst };
struct HookState {
  std::string path;
  HookAction action = HookAction::kNone;
  int calls = 0;
};
inline HookState& Hook() {
  static HookState state;
  return state;
}
inline bool ReplaceHook(const std::string& path) {
  HookState& h = Hook();
  if (path != h.path) return true;
  ++h.calls;
  if (h.action == HookAction::kCreateFirst) {
    // Someone else makes the file just before ours would land.
    qbx::testing::WriteFile(path, "made by someone else\n");
  }
  return h.action != HookAction::kRefuse;
}
// Installs the hook for a scope.
class ScopedReplaceHook {
 public:
  ScopedReplaceHook(std::string path, HookAction action) {
    Hook() = HookState{std::move(path), action, 0};
    previous_ = plat::detail::SetReplaceFileHook(&ReplaceHook);
  }
  ~ScopedReplaceHook() {
    plat::detail::SetReplaceFileHook(previous_);
    Hook() = HookState{};
  }
  ScopedReplaceHook(const ScopedReplaceHook&) = delete;
  ScopedReplaceHook& operator=(const ScopedReplaceHook&) = delete;
  int Calls() const { return Hook().calls; }

 private:
  plat::detail::ReplaceFileHook previous_ = nullptr;
};

inline std::vector<std::string> Texts(const qbx::testing::ScriptedPresenter& presenter) {
  std::vector<std::string> texts;
  for (const auto& r : presenter.Requests()) texts.push_back(r.text);
  return texts;
}

// A presenter answering `answers` in order (then "unavailable") for a scope.
struct Boxes {
  explicit Boxes(std::initializer_list<int> answers = {})
      : presenter(std::make_shared<qbx::testing::ScriptedPresenter>(answers)) {}
  std::shared_ptr<qbx::testing::ScriptedPresenter> presenter;
  qbx::testing::ScopedPresenter scope{presenter};
  std::vector<std::string> TextsSeen() const { return Texts(*presenter); }
};

inline std::string OutputFolder() {
  std::array<char, 4096> self{};
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  std::string path(self.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/'));
}

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program of the output folder with the test's Windows directory
// (WINDIR is inherited); standard error is collected through a file.
inline ProgramRun RunProgram(const std::string& name, const std::string& args) {
  const std::string errFile = Windir() + "/" + name + ".err";
  const std::string command =
      "'" + OutputFolder() + "/" + name + "' " + args + " 2>'" + errFile + "'";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) run.out += buffer.data();
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = qbx::testing::ReadFile(errFile);
  std::remove(errFile.c_str());
  return run;
}

}  // namespace qbx::config::testing
