#pragma once
// The help command the programs share: the PDF reader named by the default value
// of HKEY_CLASSES_ROOT\Software\Adobe\Acrobat\Exe, started as
// "<reader> /n <help file>". The store names a program to run, and here it is a
// plain file: the store and the reader must pass the platform's trust rule
// (qbx/platform/trusted_file.h: no one but root and the running user could
// have changed them or anything on their way), and the reader is started from
// the descriptor it was checked on. No Qt here, so this is tested under the
// unit label.
#include <functional>
#include <string>
#include <vector>

#include "qbx/platform/process.h"
#include "qbx/platform/trusted_file.h"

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
  // Starts the reader, checked and held open as program; argv[0] is its real
  // path (default: plat::StartProcess from the program's descriptor).
  std::function<plat::ProcessStartResult(const plat::TrustedFile& program,
                                         const std::vector<std::string>& argv)>
      start;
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
