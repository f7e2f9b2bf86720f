#include "qbx/driver/firmware_offer.h"

#include <sys/stat.h>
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
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/registry.h"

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
    hooks.startProcess = [](const std::vector<std::string>& argv) {
      return plat::StartProcess(argv);
    };
  }
  if (!hooks.trustedStoreOwner) {
    hooks.trustedStoreOwner = [](unsigned uid) { return uid == 0 || uid == geteuid(); };
  }
  return hooks;
}

// A string value, read as the system reads it into a buffer of `size` bytes:
// nothing when it is missing, does not fit, or is empty.
std::optional<std::string> ReadString(const plat::RegKey& key, const char* name,
                                      std::uint32_t size) {
  std::string buffer(size, '\0');
  std::uint32_t got = size;
  if (plat::RegQueryValue(key, name, nullptr, buffer.data(), &got) != plat::kErrorSuccess) {
    return std::nullopt;
  }
  buffer.resize(got);
  buffer.resize(std::strlen(buffer.c_str()));
  if (buffer.empty()) return std::nullopt;
  return buffer;
}

bool WritableByOthers(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The machine-scope settings name a program that every adapter-opening process
// would run: they count only from a store owned by the super-user or the user
// this process runs as, and writable by no one else.
bool StoreTrusted(const FirmwareOfferHooks& hooks) {
  const std::string store = plat::RegistryStorePath(plat::RegRoot::kLocalMachine);
  struct stat st {};
  if (stat(store.c_str(), &st) != 0) return false;  // no settings at all
  if (!S_ISREG(st.st_mode) || !hooks.trustedStoreOwner(st.st_uid) || WritableByOthers(st)) {
    LogNote("firmware update settings ignored: %s may be changed by other users", store.c_str());
    return false;
  }
  return true;
}

std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool EndsWithExe(const std::string& p) {
  return p.size() > 4 && plat::EqualsIgnoringCase(std::string_view(p).substr(p.size() - 4), ".exe");
}

// The updater to start: an absolute path to an existing executable owned by a
// trusted user (the super-user or the one this process runs as) that no one else
// can change, in a folder of the same kind. The programs of this system carry no
// ".exe"; a name with it is also looked for without it.
std::optional<std::string> TrustedUpdaterPath(const std::string& value,
                                              const FirmwareOfferHooks& hooks) {
  const bool windowsStyle =
      value.find('\\') != std::string::npos ||
      (value.size() >= 2 && value[1] == ':' && std::isalpha(static_cast<unsigned char>(value[0])));
  std::string path = windowsStyle ? plat::TranslatePath(value) : value;
  if (path.empty() || path.front() != '/') {
    LogNote("firmware updater not started: its path \"%s\" is not absolute", value.c_str());
    return std::nullopt;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && EndsWithExe(path)) path.resize(path.size() - 4);
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
    LogNote("firmware updater not offered: %s is not an executable program", path.c_str());
    return std::nullopt;
  }
  struct stat folder {};
  if (WritableByOthers(st) || !hooks.trustedStoreOwner(st.st_uid) ||
      stat(ParentFolder(path).c_str(), &folder) != 0 || WritableByOthers(folder) ||
      !hooks.trustedStoreOwner(folder.st_uid)) {
    LogNote("firmware updater not started: %s or its folder may be changed by other users",
            path.c_str());
    return std::nullopt;
  }
  return path;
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

std::string Format(const char* format, const std::string& version) {
  char text[512];
  std::snprintf(text, sizeof text, format, version.c_str());
  return text;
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
  const FirmwareOfferHooks hooks = CurrentHooks();
  if (!StoreTrusted(hooks)) return FirmwareOffer::kNone;

  plat::RegKey key;
  if (plat::RegOpenKey(plat::RegRoot::kLocalMachine, kFirmwareUpdaterKey, plat::RegAccess::kRead,
                       &key) != plat::kErrorSuccess) {
    return FirmwareOffer::kNone;
  }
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
  plat::RegCloseKey(&key);
  if (!available || !firmwareFile) return FirmwareOffer::kNone;
  if (IsNewerFirmware(*current, *available) != std::optional<bool>(true)) {
    return FirmwareOffer::kNone;
  }

  // An update the updater cannot carry out is not offered at all.
  const bool mayUpdate = !viaModem && mode != Mode::kAdvise;
  std::optional<std::string> updater;
  if (mayUpdate) {
    updater = TrustedUpdaterPath(*reflashPath, hooks);
    if (!updater) return FirmwareOffer::kNone;
  }

  int answer = plat::kMessageBoxUnavailable;
  if (viaModem) {
    answer = plat::MessageBoxTimeout(kModemText, kFirmwareBoxCaption, kFirmwareBoxOk,
                                     kFirmwareBoxTimeoutMs);
  } else if (mode == Mode::kAsk) {
    answer = plat::MessageBoxTimeout(Format(kAskFormat, *available), kFirmwareBoxCaption,
                                     kFirmwareBoxYesNo, kFirmwareBoxTimeoutMs);
  } else if (mode == Mode::kAdvise) {
    answer = plat::MessageBoxTimeout(Format(kAdviseFormat, *available), kFirmwareBoxCaption,
                                     kFirmwareBoxOk, kFirmwareBoxTimeoutMs);
  } else {
    answer = plat::MessageBoxTimeout(Format(kAnnounceFormat, *available), kFirmwareBoxCaption,
                                     kFirmwareBoxOk, kFirmwareBoxTimeoutMs);
  }
  // Only a person's Yes (or OK to the announcement) starts the update: no
  // answer, a time-out or a box nobody could see means no.
  const bool agreed = mayUpdate && ((mode == Mode::kAsk && answer == plat::kIdYes) ||
                                    (mode == Mode::kAnnounce && answer == plat::kIdOk));
  if (!agreed) return FirmwareOffer::kNone;

  // The updater needs the adapter this link holds; the link goes whatever the
  // close answers.
  static_cast<void>(RestoreCommLink(handle));
  const plat::ProcessStartResult started =
      hooks.startProcess(UpdaterArguments(*updater, portNumber, *firmwareFile));
  if (!started) {
    LogNote("firmware updater %s did not start (error %d); the link was closed for it",
            updater->c_str(), started.error);
    return FirmwareOffer::kUpdaterStarted;
  }
  plat::Delay(kUpdaterStartPauseMs);
  return FirmwareOffer::kUpdaterStarted;
}

}  // namespace qbx::driver
