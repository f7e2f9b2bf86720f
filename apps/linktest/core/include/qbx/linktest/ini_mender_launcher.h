#pragma once
// Starts the RP1210 INI repair program from the link test program's own
// folder: by absolute path (never a search that a planted program could win),
// without elevation, without waiting. A failed start is shown in a box.
#include <functional>
#include <string>
#include <vector>

#include "qbx/platform/process.h"

namespace qbx::linktest {

class IniMenderLauncher {
 public:
  using StartFunction = std::function<plat::ProcessStartResult(const std::vector<std::string>&)>;
  static constexpr const char* kProgramName = "IniMender";

  // The program passes plat::ProgramDirectory() and plat::StartProcess.
  IniMenderLauncher(std::string folder, StartFunction start)
      : folder_(std::move(folder)), start_(std::move(start)) {}

  std::string ProgramPath() const;
  // True when it started; otherwise a box told the user why.
  bool Launch() const;

 private:
  std::string folder_;
  StartFunction start_;
};

}  // namespace qbx::linktest
