/*
 * Decides from the arguments and the settings file which dialog the program starts with.
 * ParseCommandLine collects the flags; ChooseStartDialog then takes the command-line mode if /A
 * was given, without opening the settings file, and otherwise maps the file's Mode to a dialog.
 * Refusals show their box here, so the caller only has to exit. The number and setting readers
 * also serve the setup and interactive code.
 */
#include "qbx/updater/command_line.h"

#include <array>
#include <cctype>

#include "qbx/platform/ascii.h"
#include "qbx/platform/format.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/user_file.h"

namespace qbx::updater {
namespace {

// Settings values are read as texts of up to 1000 characters.
constexpr std::uint32_t kValueSize = 1001;

using plat::StartsWithIgnoringCase;

}  // namespace

// Text without a leading digit gives 0: "-3" and "abc" both read as 0, "12x" as 12.
long LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Stops at nine digits so that the value fits 32 bits: "12345678901" stays at 123456789 and
    // the remaining digits are skipped.
    if (value < 100000000) value = value * 10 + (text[i] - '0');
  }
  return value;
}

int PortNumber(std::string_view text) {
  // Stricter than LeadingNumber: " 3" gives -1, and so does "abc", whose 0 would mean USB. "3x"
  // still gives 3.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return -1;
  const long n = LeadingNumber(text);
  return n > kHighestPort ? -1 : static_cast<int>(n);
}

void ParseParam(MyCommandLineInfo& info, std::string_view argument) {
  if (argument.empty() || (argument.front() != '/' && argument.front() != '-')) return;
  const std::string_view flag = argument.substr(1);
  // A prefix test, so "-auto" also counts as /A. A value flag given twice keeps its last value.
  if (StartsWithIgnoringCase(flag, "A")) info.automatic = true;
  if (StartsWithIgnoringCase(flag, "ID=")) info.port = PortNumber(flag.substr(3));
  if (StartsWithIgnoringCase(flag, "F=")) info.firmwarePath = std::string(flag.substr(2));
  if (StartsWithIgnoringCase(flag, "M=")) info.modeText = std::string(flag.substr(2));
  if (StartsWithIgnoringCase(flag, "T=")) {
    // Kept apart from the text so that "/T=" can ask for an empty title.
    info.titleGiven = true;
    info.title = std::string(flag.substr(2));
  }
}

MyCommandLineInfo ParseCommandLine(const std::vector<std::string>& argv) {
  MyCommandLineInfo info;
  // Starts at 1 because an absolute program path such as "/apps/x" would read as /A.
  for (std::size_t i = 1; i < argv.size(); ++i) ParseParam(info, argv[i]);
  return info;
}

std::string SettingsFilePath(const std::string& folder) {
  return plat::JoinPath(folder, kSettingsFileName);
}

// A file that exists but cannot be opened for reading counts as absent.
bool ReadableFileExists(const std::string& path) {
  return static_cast<bool>(
      plat::OpenUserFile(plat::TranslatePath(path), plat::UserFileAccess::kRead));
}

std::string ReadSetting(const std::string& settingsFile, const char* section, const char* key,
                        const char* fallback) {
  std::string buffer(kValueSize, '\0');
  const auto n = plat::GetPrivateProfileString(section, key, fallback, buffer.data(), kValueSize,
                                               settingsFile.c_str());
  buffer.resize(n);
  return buffer;
}

std::string ProgramTitle(const std::string& settingsFile) {
  std::string title = ReadSetting(settingsFile, kSetupSection, "ProgramName");
  return title.empty() ? kDefaultTitle : title;
}

StartChoice ChooseStartDialog(const MyCommandLineInfo& info, const std::string& currentFolder,
                              const std::string& title) {
  StartChoice choice;
  if (info.automatic) {
    choice.dialog = StartDialog::kCommandLineAuto;
    return choice;
  }
  const std::string file = SettingsFilePath(currentFolder);
  if (!ReadableFileExists(file)) {
    plat::MessageBox(plat::Format("INI File [%s] not found.  Unable to continue.", file.c_str()),
                     title, plat::kMbOk);
    return choice;
  }
  const std::string modeText = ReadSetting(file, kSetupSection, "Mode");
  const long mode = modeText.empty() ? 0 : LeadingNumber(modeText);
  static constexpr std::array<StartDialog, 4> kByMode = {
      StartDialog::kAdapterChoice, StartDialog::kSettingsFileAuto, StartDialog::kSmall,
      StartDialog::kSmallLogo};
  // Must come before the lookup, which subtracts 1: Mode 2 takes element 1, but Mode 0 would wrap
  // to a huge index.
  if (mode < 1 || mode > 4) {
    plat::MessageBox(plat::Format("INI File [%s] found, but [Mode] variable not found or was set "
                                  "incorrectly [%ld].  Unable to continue.",
                                  file.c_str(), mode),
                     title, plat::kMbOk);
    return choice;
  }
  choice.dialog = kByMode[static_cast<std::size_t>(mode - 1)];
  choice.settingsFile = file;
  return choice;
}

}  // namespace qbx::updater
