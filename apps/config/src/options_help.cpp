/*
 * Starts the registered reader on the options help file and, when that fails, shows one box that
 * explains why. The text is built apart from the box, so it can be had without showing anything.
 */
#include "qbx/config/options_help.h"

#include "qbx/config/options_controller.h"
#include "qbx/platform/message_box.h"

namespace qbx::config {

std::string OptionsHelpFile() {
  return apps::HelpFilePath(kQbxOptionsHelpFile);
}

std::string OptionsHelpFailureText(const apps::HelpLaunchResult& result,
                                   const std::string& helpFile) {
  if (result.started) return {};
  const std::string system = "System Message=[" + result.systemText + "]";
  // These two texts already explain the failure and need just the system message. For other
  // failures the text names the help file instead.
  if (result.failureText == apps::kHelpKeyOpenFailed ||
      result.failureText == apps::kHelpKeyReadFailed) {
    return result.failureText + "  " + system;
  }
  return "Adobe Acrobat reader exists, however unable to open file " + helpFile + ". " + system;
}

bool OpenOptionsHelp(const apps::HelpLaunchHooks& hooks) {
  const std::string helpFile = OptionsHelpFile();
  const apps::HelpLaunchResult result = apps::LaunchHelpReader(helpFile, hooks);
  if (result.started) return true;
  plat::MessageBox(OptionsHelpFailureText(result, helpFile), kQbxOptionsTitle, plat::kMbOk);
  return false;
}

}  // namespace qbx::config
