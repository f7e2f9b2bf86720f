#pragma once
// Fixtures of the RP1210 client tests: INI files in the test's Windows
// directory, a scripted message-box presenter, environment overrides.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::rp1210client::testing {

inline std::string WindowsPath(const std::string& name) {
  return qbx::testing::TestWindowsDirectory() + "/" + name;
}

inline void WriteWindowsFile(const std::string& name, const std::string& content) {
  qbx::testing::WriteFile(WindowsPath(name), content);
}

inline void WriteMainIni(const std::string& apiImplementations,
                         const std::string& fileName = "RP121032.INI") {
  WriteWindowsFile(fileName, "[RP1210Support]\nAPIImplementations=" + apiImplementations + "\n");
}

// A vendor INI with devices 1 ("QBX Sirius, USB") and 150, protocols J1939 on
// both and J1708 on 150 only, unless the caller gives its own sections.
inline std::string VendorIni(const std::string& name, const std::string& devices = "1,150",
                             const std::string& protocols = "1,2",
                             const std::string& extraSections = std::string(),
                             bool standardSections = true) {
  std::string ini = "[VendorInformation]\nName=" + name + "\nDevices=" + devices +
                    "\nProtocols=" + protocols + "\n";
  if (standardSections) {
    ini +=
        "[DeviceInformation1]\nDeviceDescription=QBX Sirius, USB\nDeviceName=Sirius\n"
        "DeviceParams=USB\n"
        "[DeviceInformation150]\nDeviceDescription=QBX Rigel\nDeviceName=Rigel\n"
        "DeviceParams=COM1\n"
        "[ProtocolInformation1]\nProtocolDescription=SAE J1939\nProtocolString=J1939\n"
        "Devices=1,150\n"
        "[ProtocolInformation2]\nProtocolDescription=SAE J1708\nProtocolString=J1708\n"
        "Devices=150\n";
  }
  return ini + extraSections;
}

// Sets (or with nullopt unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Installs a presenter that records every box (and answers none) for a scope.
struct RecordedBoxes {
  std::shared_ptr<qbx::testing::ScriptedPresenter> presenter =
      std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter scope{presenter};
};

}  // namespace qbx::rp1210client::testing
