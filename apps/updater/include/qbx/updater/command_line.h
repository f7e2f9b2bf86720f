#pragma once
// The updater's command line and its start: which dialog runs, and the
// program-wide title text.
#include <string>
#include <string_view>
#include <vector>

namespace qbx::updater {

inline constexpr const char* kProgramVersion = "4.6";
inline constexpr const char* kDefaultTitle = "Firmware Update Utility Version 4.6";
inline constexpr const char* kSettingsFileName = "Flash3.INI";
inline constexpr const char* kSetupSection = "ApplicationSetup";

// Ports above this are no port at all (-1): the serial library then reports
// that it could not open one, instead of a wrapped number picking some port.
inline constexpr long kHighestPort = 32767;

struct MyCommandLineInfo {
  bool automatic = false;
  int port = -1;  // 0 USB, n COM n, -1 none given
  std::string firmwarePath;
  std::string modeText = "0";
  bool titleGiven = false;
  std::string title;  // the T= text, when titleGiven
};

// One argument as it came (one argv element; nothing is re-split). A flag
// begins with '/' or '-'; every rule is tried on the text after that
// character, letters in either case.
void ParseParam(MyCommandLineInfo& info, std::string_view argument);
// Every argument after the program's name.
MyCommandLineInfo ParseCommandLine(const std::vector<std::string>& argv);

// The number in the leading decimal digits of a text (blanks first allowed);
// 0 when there are none. Saturates instead of wrapping.
long LeadingNumber(std::string_view text);
// A port as /ID= and the settings file's Port give it: the number in its
// leading decimal digits; -1 (no port) when it does not start with a digit or
// the number is above kHighestPort.
int PortNumber(std::string_view text);

// The dialog the program starts with, as ChooseStartDialog decides it.
enum class StartDialog {
  kNone,              // a message was shown; the program ends
  kCommandLineAuto,   // the command-line automatic dialog
  kAdapterChoice,     // Mode 1
  kSettingsFileAuto,  // Mode 2
  kSmall,             // Mode 3
  kSmallLogo,         // Mode 4
};

struct StartChoice {
  StartDialog dialog = StartDialog::kNone;
  std::string settingsFile;  // full path, for the settings-file dialogs
};

// The settings file in a folder.
std::string SettingsFilePath(const std::string& folder);

// Whether path (written the Windows or the Linux way) names a regular file
// that can be opened for reading. Looked at without waiting: a FIFO or a
// device counts as no file, so nothing later hangs on it.
bool ReadableFileExists(const std::string& path);

// With the automatic flag the command-line dialog; otherwise the settings
// file in `currentFolder` and its Mode. Missing file or a bad Mode: the
// message box (caption `title`, OK, no owner) and kNone.
StartChoice ChooseStartDialog(const MyCommandLineInfo& info, const std::string& currentFolder,
                              const std::string& title);

// ProgramName of the settings file, or the initial title when absent or empty.
std::string ProgramTitle(const std::string& settingsFile);

// A value of ApplicationSetup (or another section) as text; `fallback` when absent.
std::string ReadSetting(const std::string& settingsFile, const char* section, const char* key,
                        const char* fallback = "");

}  // namespace qbx::updater
