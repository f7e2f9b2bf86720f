#include "qbx/driver/firmware_offer.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "qbx/driver/core_log.h"
#include "qbx/driver/link.h"
#include "qbx/platform/ascii.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/format.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/registry.h"
#include "qbx/platform/trusted_file.h"

namespace qbx::driver {

namespace {

constexpr const char* kModemText =
    "Newer firmware for the QBX is available.\n\nPlease upgrade at the next available chance "
    "using a wired connection.\n\nFor more information, consult the QBX Sirius User Manuaul "
    "available from the Start menu.";
constexpr const char* kAskFormat =
    "Newer firmware for the QBX is available (%s).\n\nWould you like to upgrade now?";
constexpr const char* kAdviseFormat =
    "Newer firmware for the QBX is available (%s).\n\nPlease shut down this application and "
    "launch the QBX Firmware Updater.\n\nStart->Programs->Varnholt Group Products->QBX "
    "Sirius->QBX Firmware Updater.";
constexpr const char* kAnnounceFormat =
    "Newer firmware for the QBX is available (%s).\n\nClick Ok to begin firmware download.";

// Sizes the values are read into, their terminator included.
constexpr std::uint32_t kModeValueSize = 10;
constexpr std::uint32_t kPathValueSize = 285;
constexpr std::uint32_t kVersionValueSize = 10;
// Only the start of the version text is looked at.
constexpr std::size_t kVersionTextPrefix = 120;

std::mutex& HooksMutex() {
  static std::mutex m;
  return m;
}

FirmwareOfferHooks& Hooks() {
  static FirmwareOfferHooks hooks;
  return hooks;
}

FirmwareOfferHooks CurrentHooks() {
  std::lock_guard<std::mutex> lock(HooksMutex());
  FirmwareOfferHooks hooks = Hooks();
  if (!hooks.startProcess) {
    hooks.startProcess = [](const plat::TrustedFile& program,
                            const std::vector<std::string>& argv) {
      plat::ProcessStartOptions options;
      options.programFd = program.Fd();
      return plat::StartProcess(argv, "", options);
    };
  }
  return hooks;
}

// A string value, read as the system reads it into a buffer of `size` bytes:
// nothing when it is missing, does not fit, or is empty.
std::optional<std::string> ReadString(const plat::RegKeySnapshot& key, const char* name,
                                      std::uint32_t size) {
  std::string buffer(size, '\0');
  std::uint32_t got = size;
  if (key.QueryValue(name, nullptr, buffer.data(), &got) != plat::kErrorSuccess) {
    return std::nullopt;
  }
  buffer.resize(got);
  buffer.resize(std::strlen(buffer.c_str()));
  if (buffer.empty()) return std::nullopt;
  return buffer;
}

// The machine-scope settings name a program that every adapter-opening process
// would run: they count only from a store that passes the trust rule, read on
// the descriptor it was checked on.
std::optional<plat::RegKeySnapshot> TrustedSettings() {
  plat::RegKeySnapshot key;
  std::string why;
  const long rc =
      plat::RegReadTrustedKey(plat::RegRoot::kLocalMachine, kFirmwareUpdaterKey, &key, &why);
  if (rc == plat::kErrorAccessDenied) {
    LogNote("firmware update settings ignored: %s", why.c_str());
  }
  if (rc != plat::kErrorSuccess) return std::nullopt;
  return key;
}

// A stored path as a path here: one written the Windows way is translated.
std::string HostPath(const std::string& value) {
  const bool windowsStyle =
      value.find('\\') != std::string::npos ||
      (value.size() >= 2 && value[1] == ':' && std::isalpha(static_cast<unsigned char>(value[0])));
  return windowsStyle ? plat::TranslatePath(value) : value;
}

// The updater to start: an executable program the trust rule accepts, held open
// so that what starts is what was checked, however long the question is up. The
// programs of this system carry no ".exe"; a name with it is also looked for
// without it.
std::optional<plat::TrustedFile> TrustedUpdater(const std::string& value) {
  plat::TrustedFile updater = plat::TrustedFile::OpenProgram(HostPath(value));
  switch (updater.Status()) {
    case plat::TrustStatus::kTrusted:
      break;
    case plat::TrustStatus::kUntrusted:
      LogNote("firmware updater not started: %s", updater.Why().c_str());
      return std::nullopt;
    default:
      LogNote("firmware updater not offered: %s is not an executable program (%s)", value.c_str(),
              updater.Why().c_str());
      return std::nullopt;
  }
  if (access(updater.RealPath().c_str(), X_OK) != 0) {
    LogNote("firmware updater not offered: %s is not an executable program",
            updater.RealPath().c_str());
    return std::nullopt;
  }
  return updater;
}

// The firmware file handed to the updater, by its real path: it decides what
// goes into the adapter, so it is held to the updater's rule. Nothing on its
// way can then be changed by another user before the updater reads it.
std::optional<std::string> TrustedFirmwareFile(const std::string& value) {
  const plat::TrustedFile file = plat::TrustedFile::Open(HostPath(value));
  if (!file.Trusted()) {
    LogNote("firmware update not offered: firmware file %s: %s", value.c_str(), file.Why().c_str());
    return std::nullopt;
  }
  return file.RealPath();
}

// The fourth non-empty comma-separated field of the start of the version text.
std::optional<std::string> CurrentFirmware(const char* versionText) {
  const std::string text(versionText, strnlen(versionText, kVersionTextPrefix));
  int field = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t comma = text.find(',', at);
    const std::size_t end = comma == std::string::npos ? text.size() : comma;
    if (end > at && ++field == 4) return text.substr(at, end - at);
    at = end + 1;
  }
  return std::nullopt;
}

struct MajorMinor {
  long major;
  long minor;
};

// The leading number and the number after the first '.'.
std::optional<MajorMinor> ParseVersion(std::string_view v) {
  const auto number = [](std::string_view s, long& out) {
    if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front()))) return false;
    out = 0;
    for (std::size_t i = 0; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
      if (out < 100000000) out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  MajorMinor mm{};
  const std::size_t dot = v.find('.');
  if (dot == std::string_view::npos || !number(v, mm.major) ||
      !number(v.substr(dot + 1), mm.minor)) {
    return std::nullopt;
  }
  return mm;
}

enum class Mode { kAsk, kAdvise, kAnnounce };

}  // namespace

std::optional<bool> IsNewerFirmware(std::string_view current, std::string_view available) {
  const auto cur = ParseVersion(current);
  const auto avail = ParseVersion(available);
  if (!cur || !avail) return std::nullopt;
  // A lower major number is never newer, whatever its minor number.
  return avail->major > cur->major || (avail->major == cur->major && avail->minor > cur->minor);
}

std::vector<std::string> UpdaterArguments(const std::string& updaterPath, std::int16_t port,
                                          const std::string& firmwareFile) {
  return {updaterPath, "/A", "/ID=" + std::to_string(port), "/F=" + firmwareFile,
          "/T=QBX Auto Firmware Upgrade"};
}

void SetFirmwareOfferHooks(FirmwareOfferHooks hooks) {
  std::lock_guard<std::mutex> lock(HooksMutex());
  Hooks() = std::move(hooks);
}

FirmwareOffer OfferFirmwareUpdate(const char* versionText, std::uint16_t handle,
                                  std::int16_t portNumber, bool viaModem) {
  if (versionText == nullptr) return FirmwareOffer::kNone;
  const std::optional<plat::RegKeySnapshot> settings = TrustedSettings();
  if (!settings) return FirmwareOffer::kNone;
  const plat::RegKeySnapshot& key = *settings;
  const auto modeText = ReadString(key, "UpdateFirmware", kModeValueSize);
  if (!modeText || modeText->size() != 1) return FirmwareOffer::kNone;
  Mode mode;
  switch ((*modeText)[0]) {
    case '1':
      mode = Mode::kAsk;
      break;
    case '2':
      mode = Mode::kAdvise;
      break;
    case '3':
      mode = Mode::kAnnounce;
      break;
    default:
      return FirmwareOffer::kNone;
  }
  const auto reflashPath = ReadString(key, "ReflashPath", kPathValueSize);
  if (!reflashPath) return FirmwareOffer::kNone;

  const auto current = CurrentFirmware(versionText);
  if (!current) return FirmwareOffer::kNone;
  const auto currentVersion = ParseVersion(*current);
  if (!currentVersion) return FirmwareOffer::kNone;
  char name[32];
  std::snprintf(name, sizeof name, "FW_%ld", currentVersion->major);
  const auto available = ReadString(key, name, kVersionValueSize);
  std::snprintf(name, sizeof name, "S19_%ld", currentVersion->major);
  const auto firmwareFile = ReadString(key, name, kPathValueSize);
  if (!available || !firmwareFile) return FirmwareOffer::kNone;
  if (IsNewerFirmware(*current, *available) != std::optional<bool>(true)) {
    return FirmwareOffer::kNone;
  }

  // An update the updater cannot carry out is not offered at all.
  const bool mayUpdate = !viaModem && mode != Mode::kAdvise;
  std::optional<plat::TrustedFile> updater;
  std::optional<std::string> firmware;
  if (mayUpdate) {
    updater = TrustedUpdater(*reflashPath);
    if (!updater) return FirmwareOffer::kNone;
    firmware = TrustedFirmwareFile(*firmwareFile);
    if (!firmware) return FirmwareOffer::kNone;
  }

  int answer = plat::kMessageBoxUnavailable;
  if (viaModem) {
    answer = plat::MessageBoxTimeout(kModemText, kFirmwareBoxCaption, kFirmwareBoxOk,
                                     kFirmwareBoxTimeoutMs);
  } else if (mode == Mode::kAsk) {
    answer = plat::MessageBoxTimeout(plat::Format(kAskFormat, available->c_str()),
                                     kFirmwareBoxCaption, kFirmwareBoxYesNo, kFirmwareBoxTimeoutMs);
  } else if (mode == Mode::kAdvise) {
    answer = plat::MessageBoxTimeout(plat::Format(kAdviseFormat, available->c_str()),
                                     kFirmwareBoxCaption, kFirmwareBoxOk, kFirmwareBoxTimeoutMs);
  } else {
    answer = plat::MessageBoxTimeout(plat::Format(kAnnounceFormat, available->c_str()),
                                     kFirmwareBoxCaption, kFirmwareBoxOk, kFirmwareBoxTimeoutMs);
  }
  // Only a person's Yes (or OK to the announcement) starts the update: no
  // answer, a time-out or a box nobody could see means no.
  const bool agreed = mayUpdate && ((mode == Mode::kAsk && answer == plat::kIdYes) ||
                                    (mode == Mode::kAnnounce && answer == plat::kIdOk));
  if (!agreed) return FirmwareOffer::kNone;

  // The updater needs the adapter this link holds; the link goes whatever the
  // close answers.
  static_cast<void>(RestoreCommLink(handle));
  const plat::ProcessStartResult started = CurrentHooks().startProcess(
      *updater, UpdaterArguments(updater->RealPath(), portNumber, *firmware));
  if (!started) {
    LogNote("firmware updater %s did not start (error %d); the link was closed for it",
            updater->RealPath().c_str(), started.error);
    return FirmwareOffer::kUpdaterStarted;
  }
  plat::Delay(kUpdaterStartPauseMs);
  return FirmwareOffer::kUpdaterStarted;
}

}  // namespace qbx::driver
