#include "qbx/apps/help_launcher.h"

#include <sys/stat.h>
#include <unistd.h>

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

bool WritableByOthers(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool Trusted(const std::string& path, const std::function<bool(unsigned)>& owner) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && owner(st.st_uid) && !WritableByOthers(st);
}

std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

HelpLaunchResult Failed(const char* text, std::string systemText) {
  return HelpLaunchResult{false, text, std::move(systemText)};
}

}  // namespace

std::string HelpFilePath(const std::string& fileName) {
  return plat::JoinPath(plat::JoinPath(plat::ProgramDirectory(), "Help"), fileName);
}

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
  const auto owner = hooks.trustedOwner ? hooks.trustedOwner : [](unsigned uid) {
    return uid == 0 || uid == static_cast<unsigned>(geteuid());
  };

  plat::RegKey key;
  long rc =
      plat::RegOpenKey(plat::RegRoot::kClassesRoot, kHelpReaderKey, plat::RegAccess::kRead, &key);
  if (rc != plat::kErrorSuccess) return Failed(kHelpKeyOpenFailed, Win32ErrorText(rc));

  std::string value(kValueBufferSize, '\0');
  std::uint32_t size = kValueBufferSize;
  rc = plat::RegQueryValue(key, nullptr, nullptr, value.data(), &size);
  plat::RegCloseKey(&key);
  if (rc != plat::kErrorSuccess) return Failed(kHelpKeyReadFailed, Win32ErrorText(rc));
  value.resize(strnlen(value.c_str(), size));

  if (!value.empty() && value.front() == '"') {
    value.erase(0, 1);
    if (!value.empty() && value.back() == '"') value.pop_back();
  }
  if (value.find('\\') != std::string::npos) value = plat::TranslatePath(value);

  // Only a store and a reader that no other user can change may choose what
  // runs; an existing reader must sit in a folder that no other user can change.
  struct stat readerStat {};
  const bool readerExists = stat(value.c_str(), &readerStat) == 0;
  if (!Trusted(plat::RegistryStorePath(plat::RegRoot::kClassesRoot), owner) || value.empty() ||
      value.front() != '/' ||
      (readerExists && (!Trusted(value, owner) || !Trusted(ParentFolder(value), owner)))) {
    return Failed(kHelpKeyOpenFailed, Win32ErrorText(plat::kErrorAccessDenied));
  }

  const std::vector<std::string> argv{value, "/n", helpFile};
  const plat::ProcessStartResult started =
      hooks.start ? hooks.start(argv) : plat::StartProcess(argv);
  if (!started) return Failed(kHelpStartFailed, std::strerror(started.error));
  return HelpLaunchResult{true, {}, {}};
}

bool RunHelpCommand(const std::string& fileName, const std::string& caption,
                    const std::function<void(const std::string&)>& showStatus,
                    const HelpLaunchHooks& hooks) {
  const HelpLaunchResult result = LaunchHelpReader(HelpFilePath(fileName), hooks);
  if (result.started) return true;
  ShowSystemError(result.failureText, result.systemText, caption);
  if (showStatus) showStatus(result.failureText);
  return false;
}

}  // namespace qbx::apps
