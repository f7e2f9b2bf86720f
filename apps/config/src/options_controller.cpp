/*
 * Loads, shows and saves two settings: Fast Transport, kept in the vendor INI file, and the
 * firmware update level, kept in the registry. Start reads both and must run first, because saving
 * compares the chosen level with the one stored then. Save and Exit share one path: clear the INI
 * file's read-only bit, then apply each setting in turn, with a question first on Exit. Each step
 * reports its own result in a message box and returns an outcome, so the caller needs no error
 * texts.
 */
#include "qbx/config/options_controller.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "qbx/config/update_firmware_level.h"
#include "qbx/config/vendor_ini_legacy_fix.h"
#include "qbx/platform/files.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/registry.h"

namespace qbx::config {

namespace {

constexpr std::uint32_t kParamsSize = 1000;
constexpr std::uint32_t kLevelSize = 100;
// Read as the RP1210 library reads it: a default that no real value has, so an
// existing empty value counts as present.
constexpr const char* kMissing = "INVALID";

// An error of 0 means the failed call left no reason behind. EIO takes its place, since
// strerror(0) would describe a success inside a failure message.
std::string ErrorText(int error) {
  return std::strerror(error != 0 ? error : EIO);
}

// The format must hold exactly one %s and no other conversion. The first snprintf just measures:
// "A %s." with "xy" gives 5, so 6 bytes are reserved for the text and its terminator, and the last
// resize drops the terminator again.
std::string FormatWithText(const std::string& format, const std::string& text) {
  const int size = std::snprintf(nullptr, 0, format.c_str(), text.c_str());
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), text.c_str());
  out.resize(out.size() - 1);
  return out;
}

struct ParamsRead {
  // Empty when the key or its section is absent; a key that is present without text gives an empty
  // string instead.
  std::optional<std::string> value;
  bool mayBeCut = false;
};

ParamsRead ReadParams(const std::string& path) {
  char buffer[kParamsSize] = {};
  const std::uint32_t length = plat::GetPrivateProfileString(
      kJ1939Section, kProtocolParamsKey, kMissing, buffer, sizeof buffer, path.c_str());
  ParamsRead read;
  const std::string_view text(buffer, length);
  if (text == kMissing) return read;
  read.value = std::string(text);
  // The longest text that fits in 1000 bytes is 999 characters plus the terminator. A length of
  // 999 can be a whole value or a shortened one, so it counts as cut.
  read.mayBeCut = length >= kParamsSize - 1;
  return read;
}

}  // namespace

OptionsController::OptionsController(std::string windowsDirectory, ReadOnlySeam seam)
    : windowsDirectory_(std::move(windowsDirectory)),
      vendorIniPath_(
          plat::TranslatePath(plat::JoinPath(windowsDirectory_, kQbxOptionsVendorIniName))),
      seam_(std::move(seam)) {
  // Functions passed in by the caller are kept; just the empty ones get the platform calls, so
  // later code can call both without a check.
  if (!seam_.getAttributes) {
    seam_.getAttributes = [](const std::string& path, int& error) {
      // Cleared first, because a successful call need not reset errno and an old error would
      // otherwise be reported.
      errno = 0;
      const std::uint32_t attributes = plat::GetFileAttributes(path);
      error = errno;
      return attributes;
    };
  }
  if (!seam_.makeWritable) {
    seam_.makeWritable = [](const std::string& path, int& error) {
      errno = 0;
      const bool done = plat::SetFileReadOnly(path, false);
      error = errno;
      return done;
    };
  }
}

void OptionsController::Show(const std::string& text) const {
  plat::MessageBox(text, kQbxOptionsTitle, plat::kMbOk);
}

void OptionsController::Start() {
  // This entry stays selected when the registry key cannot be opened, since ReadLevel then returns
  // before it sets one.
  levelEntry_ = 1;
  // A failure here does not skip the next read, so a person missing both settings sees both
  // messages.
  ReadFastTransport();
  ReadLevel();
}

void OptionsController::ReadFastTransport() {
  const ParamsRead read = ReadParams(vendorIniPath_);
  if (!read.value) {
    Show("FAILURE:   Unable to read \"[ProtocolInformation100].ProtocolParams\" from INI file " +
         vendorIniPath_ +
         ".\n\nPlease ensure that the QBX Sirius drivers are properly installed and the INI file "
         "exists before running this program.");
    endAfterStart_ = true;
    return;
  }
  fastTransport_ =
      FastTransportOn(*read.value) ? FastTransportChoice::kOn : FastTransportChoice::kOff;
}

// A key that cannot be opened ends the program after the start. A key that opens but lacks the
// value merely disables this one option.
void OptionsController::ReadLevel() {
  plat::RegKey key;
  if (plat::RegOpenKey(plat::RegRoot::kLocalMachine, kFirmwareUpdaterKeyPath,
                       plat::RegAccess::kRead, &key) != plat::kErrorSuccess) {
    Show(
        "FAILURE:   Unable to read \"SOFTWARE\\Varnholt Group Products\\FirmwareUpdater\\"
        "UpdateFirmware\" from registry.\nPlease ensure that at least version 5.55 of the QBX "
        "Sirius drivers are properly installed.");
    endAfterStart_ = true;
    return;
  }
  char buffer[kLevelSize] = {};
  // Holds the room in the buffer before the query and the number of bytes read after it.
  std::uint32_t size = sizeof buffer;
  if (plat::RegQueryValue(key, kUpdateFirmwareValue, nullptr, buffer, &size) !=
      plat::kErrorSuccess) {
    Show(
        "Registry key opened successfully, however unable to read UpdateFirmware variable "
        "(RegQueryValueEx).  Option will be disabled.");
    levelEnabled_ = false;
    // With no entry and the option disabled, ApplyUpdateFirmware has nothing to save.
    levelEntry_.reset();
  } else {
    storedLevel_ = LevelOfValue(std::string_view(buffer, size));
    // A level outside the list leaves no entry selected, while storedLevel_ keeps the number that
    // was read.
    levelEntry_ = EntryOfLevel(storedLevel_);
  }
  plat::RegCloseKey(&key);
}

bool OptionsController::ClearReadOnly() {
  int error = 0;
  const std::uint32_t attributes = seam_.getAttributes(vendorIniPath_, error);
  if (attributes == plat::kInvalidFileAttributes) {
    Show("Unable to call GetFileAttributes() on file \"" + vendorIniPath_ +
         "\".  Error text is \"" + ErrorText(error) + "\".");
    return false;
  }
  // The order of the two tests matters: makeWritable runs just for a file whose read-only bit is
  // set.
  if ((attributes & plat::kFileAttributeReadOnly) != 0 &&
      !seam_.makeWritable(vendorIniPath_, error)) {
    Show("Unable to SetFileAttributes() on file \"" + vendorIniPath_ +
         "\".  File is READ-ONLY.  Error text is \"" + ErrorText(error) + "\".");
    return false;
  }
  return true;
}

ApplyOutcome OptionsController::ApplyFastTransport(std::optional<FastTransportChoice> choice,
                                                   bool ask) {
  if (!choice) return ApplyOutcome::kNothing;
  // Read again instead of using the value from Start, so the edit builds on what the file holds
  // now and keeps changes made in between.
  const ParamsRead read = ReadParams(vendorIniPath_);
  if (!read.value) {
    Show(
        "FAILURE: Unable to read Section=\"ProtocolInformation100\", Value=\"ProtocolParams\" "
        "from INI file " +
        vendorIniPath_ + ".");
    return ApplyOutcome::kFailed;
  }
  // The edit is worked out in full before anything is asked or written. It gets mayBeCut because
  // writing back a shortened value would lose the rest of the line.
  const FastTransportEdit edit =
      EditFastTransport(*read.value, *choice, vendorIniPath_, read.mayBeCut);
  switch (edit.kind) {
    case FastTransportEdit::Kind::kNone:
      return ApplyOutcome::kNothing;
    case FastTransportEdit::Kind::kRefused:
      Show(edit.refusalText);
      return ApplyOutcome::kFailed;
    case FastTransportEdit::Kind::kWrite:
      break;
  }
  if (ask && plat::MessageBox(edit.question, kQbxOptionsTitle,
                              plat::kMbOkCancel | plat::kMbIconWarning) != plat::kIdOk) {
    return ApplyOutcome::kDeclined;
  }
  // Must come directly before the write, as the failure text below is built from errno.
  errno = 0;
  if (!plat::WritePrivateProfileString(kJ1939Section, kProtocolParamsKey, edit.newValue.c_str(),
                                       vendorIniPath_.c_str())) {
    Show(FormatWithText(edit.failureFormat, ErrorText(errno)));
    return ApplyOutcome::kFailed;
  }
  Show(edit.successText);
  return ApplyOutcome::kApplied;
}

ApplyOutcome OptionsController::ApplyUpdateFirmware(std::optional<int> entry, bool ask) {
  if (!entry || !levelEnabled_) return ApplyOutcome::kNothing;
  // The list entry and the level are the same number, so entry 3 is stored as level 3.
  const int level = *entry;
  if (level == storedLevel_) return ApplyOutcome::kNothing;
  if (ask &&
      plat::MessageBox("Warning: Automatic Firmware Update has changed.  Save your changes?",
                       kQbxOptionsTitle, plat::kMbOkCancel | plat::kMbIconWarning) != plat::kIdOk) {
    return ApplyOutcome::kDeclined;
  }
  plat::RegKey key;
  if (plat::RegOpenKey(plat::RegRoot::kLocalMachine, kFirmwareUpdaterKeyPath,
                       plat::RegAccess::kWrite, &key) != plat::kErrorSuccess) {
    Show("FirmwareUpdate variable could not be opened for writing.  New value cannot be saved.");
    return ApplyOutcome::kFailed;
  }
  const char digit = ValueByteOfLevel(level);
  // One byte goes in, without a terminator. LevelOfValue looks at the first character alone, so it
  // can read this back.
  const long set = plat::RegSetValue(key, kUpdateFirmwareValue, plat::kRegSz, &digit, 1);
  // Closed before the result is checked, so the failure path releases the key too.
  plat::RegCloseKey(&key);
  if (set != plat::kErrorSuccess) {
    Show(
        "FirmwareUpdate variable opened, however there was a problem setting the value.  New "
        "value cannot be saved.");
    return ApplyOutcome::kFailed;
  }
  Show("SUCCESS:  FirmwareUpdate variable changed.");
  // Updated after a successful write alone, so saving the same entry again does nothing, while a
  // failed save can be tried again.
  storedLevel_ = level;
  return ApplyOutcome::kApplied;
}

OptionsController::Outcomes OptionsController::ApplyBoth(std::optional<FastTransportChoice> choice,
                                                         std::optional<int> entry, bool ask) {
  Outcomes outcomes;
  outcomes.writable = ClearReadOnly();
  // A file that cannot be made writable stops the registry change as well, and both outcomes keep
  // their initial values.
  if (!outcomes.writable) return outcomes;
  outcomes.fastTransport = ApplyFastTransport(choice, ask);
  // Runs whatever the first setting returned: declining or failing one does not cancel the other.
  outcomes.level = ApplyUpdateFirmware(entry, ask);
  return outcomes;
}

OptionsController::Outcomes OptionsController::OnSave(std::optional<FastTransportChoice> choice,
                                                      std::optional<int> entry) {
  return ApplyBoth(choice, entry, /*ask=*/false);
}

OptionsController::Outcomes OptionsController::OnExit(std::optional<FastTransportChoice> choice,
                                                      std::optional<int> entry) {
  return ApplyBoth(choice, entry, /*ask=*/true);
}

}  // namespace qbx::config
