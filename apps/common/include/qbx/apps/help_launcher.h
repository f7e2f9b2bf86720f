#pragma once
// The help command the programs share: the PDF reader named by the default value
// of HKEY_CLASSES_ROOT\Software\Adobe\Acrobat\Exe, started as
// "<reader> /n <help file>". The store names a program to run, and here it is a
// plain file: a reader is started only when the store, the reader and the
// reader's folder are owned by root or by the running user and writable by no
// one else. No Qt here, so the rule is tested under the unit label.
#include <functional>
#include <string>
#include <vector>

#include "qbx/platform/process.h"

namespace qbx::apps {

inline constexpr const char* kHelpReaderKey = "Software\\Adobe\\Acrobat\\Exe";
inline constexpr const char* kHelpKeyOpenFailed =
    "Unable to open Adobe Acrobat registry key.  Adobe Acrobat is required for use of the help "
    "feature.";
inline constexpr const char* kHelpKeyReadFailed =
    "Unable to read Adobe registry key.  Adobe Acrobat is required for use of the help feature.";
inline constexpr const char* kHelpStartFailed =
    "Adobe Reader exists, however there was an error launching the program.";

struct HelpLaunchHooks {
  // Starts the reader (default: plat::StartProcess).
  std::function<plat::ProcessStartResult(const std::vector<std::string>& argv)> start;
  // Whether files owned by uid may name or be the reader (default: root or the
  // user the program runs as).
  std::function<bool(unsigned uid)> trustedOwner;
};

struct HelpLaunchResult {
  bool started = false;
  // On failure: the program's text (for the box and the status window) and the
  // system's text for ShowSystemError.
  std::string failureText;
  std::string systemText;
};

// "<program folder>/Help/<fileName>": the build and the installation put the
// help files there, and a program is seldom started from its own folder.
std::string HelpFilePath(const std::string& fileName);

HelpLaunchResult LaunchHelpReader(const std::string& helpFile, const HelpLaunchHooks& hooks = {});

// The whole help command: starts the reader for <program folder>/Help/<fileName>;
// on failure shows the system-error box with the caption, then writes the text
// to the status window through showStatus (may be empty). True when started.
bool RunHelpCommand(const std::string& fileName, const std::string& caption,
                    const std::function<void(const std::string&)>& showStatus,
                    const HelpLaunchHooks& hooks = {});

// The system's text for a registry result code (a small table of the codes the
// registry returns).
std::string Win32ErrorText(long code);

// "%s\n\nSystem Message=[%s]".
std::string SystemErrorMessage(const std::string& text, const std::string& systemText);
// Shows SystemErrorMessage in an OK box with the caption.
void ShowSystemError(const std::string& text, const std::string& systemText,
                     const std::string& caption);

}  // namespace qbx::apps
