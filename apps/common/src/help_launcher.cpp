/*
 * Looks up the PDF reader in the registry store and starts it on a help file. LaunchHelpReader
 * reads the key, tidies the path, has the program checked and starts it; a failure at any of these
 * steps becomes a pair of texts. RunHelpCommand builds the file's path, calls it and shows those
 * texts.
 */
#include "qbx/apps/help_launcher.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "qbx/platform/library.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/registry.h"

namespace qbx::apps {

namespace {

constexpr std::uint32_t kValueBufferSize = 1000;

plat::ProcessStartResult StartChecked(const plat::TrustedFile& program,
                                      const std::vector<std::string>& argv) {
  plat::ProcessStartOptions options;
  // Starting from the descriptor ties the process to the file that was opened for the check, even
  // if the path names another file by then.
  options.programFd = program.Fd();
  return plat::StartProcess(argv, "", options);
}

HelpLaunchResult Failed(const char* text, std::string systemText) {
  return HelpLaunchResult{false, text, std::move(systemText)};
}

}  // namespace

std::string HelpFilePath(const std::string& fileName) {
  return plat::JoinPath(plat::JoinPath(plat::ProgramDirectory(), "Help"), fileName);
}

// Takes registry result codes, not errno values; the latter get their text from strerror. A code
// outside the table is reported by its number.
std::string Win32ErrorText(long code) {
  switch (code) {
    case plat::kErrorSuccess:
      return "The operation completed successfully.";
    case plat::kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case plat::kErrorAccessDenied:
      return "Access is denied.";
    case plat::kErrorInvalidHandle:
      return "The handle is invalid.";
    case plat::kErrorWriteFault:
      return "The system cannot write to the specified device.";
    case plat::kErrorInvalidParameter:
      return "The parameter is incorrect.";
    case plat::kErrorMoreData:
      return "More data is available.";
    default:
      return "Unknown error " + std::to_string(code) + ".";
  }
}

std::string SystemErrorMessage(const std::string& text, const std::string& systemText) {
  return text + "\n\nSystem Message=[" + systemText + "]";
}

void ShowSystemError(const std::string& text, const std::string& systemText,
                     const std::string& caption) {
  plat::MessageBox(SystemErrorMessage(text, systemText), caption, plat::kMbOk);
}

HelpLaunchResult LaunchHelpReader(const std::string& helpFile, const HelpLaunchHooks& hooks) {
  // Read in one go from the store that was checked, on its descriptor.
  plat::RegKeySnapshot key;
  long rc = plat::RegReadTrustedKey(plat::RegRoot::kClassesRoot, kHelpReaderKey, &key);
  if (rc != plat::kErrorSuccess) return Failed(kHelpKeyOpenFailed, Win32ErrorText(rc));

  std::string value(kValueBufferSize, '\0');
  std::uint32_t size = kValueBufferSize;
  // The null name asks for the key's default value.
  rc = key.QueryValue(nullptr, nullptr, value.data(), &size);
  if (rc != plat::kErrorSuccess) return Failed(kHelpKeyReadFailed, Win32ErrorText(rc));
  // The buffer is filled with zeros, so the string is cut at the first one; otherwise the path
  // would carry the padding along.
  value.resize(strnlen(value.c_str(), size));

  if (!value.empty() && value.front() == '"') {
    value.erase(0, 1);
    // The second empty check matters for a value that is a single quote: the erase leaves nothing,
    // and back() on an empty string is undefined.
    if (!value.empty() && value.back() == '"') value.pop_back();
  }
  // Only a path with a backslash is translated; one written with forward slashes is used as it
  // stands.
  if (value.find('\\') != std::string::npos) value = plat::TranslatePath(value);

  // Only a reader no other user could have changed may run, and what runs is
  // the file that was checked.
  const plat::TrustedFile reader = plat::TrustedFile::OpenProgram(value);
  // Only kTrusted goes on to the start. An untrusted program gives the same text as a key that
  // cannot be opened, with "Access is denied."
  switch (reader.Status()) {
    case plat::TrustStatus::kTrusted:
      break;
    case plat::TrustStatus::kUntrusted:
      return Failed(kHelpKeyOpenFailed, Win32ErrorText(plat::kErrorAccessDenied));
    case plat::TrustStatus::kNotRegular:
      return Failed(kHelpStartFailed, std::strerror(EACCES));
    case plat::TrustStatus::kMissing:
    case plat::TrustStatus::kFailed:
      return Failed(kHelpStartFailed, std::strerror(reader.Error()));
  }

  const std::vector<std::string> argv{reader.RealPath(), "/n", helpFile};
  // reader lives until the function returns, so its descriptor is still open during the start.
  const plat::ProcessStartResult started =
      hooks.start ? hooks.start(reader, argv) : StartChecked(reader, argv);
  if (!started) return Failed(kHelpStartFailed, std::strerror(started.error));
  return HelpLaunchResult{true, {}, {}};
}

bool RunHelpCommand(const std::string& fileName, const std::string& caption,
                    const std::function<void(const std::string&)>& showStatus,
                    const HelpLaunchHooks& hooks) {
  const HelpLaunchResult result = LaunchHelpReader(HelpFilePath(fileName), hooks);
  if (result.started) return true;
  ShowSystemError(result.failureText, result.systemText, caption);
  // The status window gets the program's text alone; the system's text appears only in the box.
  if (showStatus) showStatus(result.failureText);
  return false;
}

}  // namespace qbx::apps
