/*
 * Joins the program name to the folder given at construction, hands that path to the injected
 * start function as the sole argument, and on failure shows the path with the system's text for
 * the error number.
 */
#include "qbx/linktest/ini_mender_launcher.h"

#include <cstring>

#include "qbx/linktest/texts.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"

namespace qbx::linktest {

std::string IniMenderLauncher::ProgramPath() const {
  return plat::JoinPath(folder_, kProgramName);
}

bool IniMenderLauncher::Launch() const {
  const std::string path = ProgramPath();
  const plat::ProcessStartResult started = start_({path});
  if (started) return true;
  plat::MessageBox("Unable to start the RP1210 INI repair program [" + path + "].  " +
                       std::strerror(started.error),
                   kProgramTitle, plat::kMbOk);
  return false;
}

}  // namespace qbx::linktest
