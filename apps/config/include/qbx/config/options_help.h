#pragma once
// The options program's Help: the shared help launcher (the reader registered
// under the classes root, started only when no other user could have chosen
// it) with this program's own failure texts.
#include <string>

#include "qbx/apps/help_launcher.h"

namespace qbx::config {

// "<program folder>/Help/QBXOptions.pdf".
std::string OptionsHelpFile();

// The program's text for a launch that failed; empty when it started.
std::string OptionsHelpFailureText(const apps::HelpLaunchResult& result,
                                   const std::string& helpFile);

// Starts the reader with "/n <help file>"; on failure shows the text in an OK
// box captioned with the program's title. True when the reader started.
bool OpenOptionsHelp(const apps::HelpLaunchHooks& hooks = {});

}  // namespace qbx::config
