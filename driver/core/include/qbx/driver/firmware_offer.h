#pragma once
// The firmware-update offer at link open: when the adapter's firmware is older
// than what the installation offers (registry key FirmwareUpdater under the
// local machine), tell the user, or with their consent close the new link and
// start the firmware updater. Nothing is started without an answer from a
// person: a box that cannot be shown means no update. The settings store, the
// updater and the firmware file must pass the platform's trust rule
// (qbx/platform/trusted_file.h); the updater starts from the descriptor it was
// checked on and is handed the firmware file by its real path.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qbx/platform/process.h"
#include "qbx/platform/trusted_file.h"

namespace qbx::driver {

enum class FirmwareOffer {
  kNone,            // no offer made, or the user declined: the link stays open
  kUpdaterStarted,  // the link was closed for the updater: the open answers 1
};

// Runs on the open's thread after a successful version query. `versionText` is
// the text CheckDataLink gave; `portNumber` goes to the updater (0 for USB, the
// COM number for serial ports); `viaModem`: only advise a wired update.
FirmwareOffer OfferFirmwareUpdate(const char* versionText, std::uint16_t handle,
                                  std::int16_t portNumber, bool viaModem);

inline constexpr const char* kFirmwareUpdaterKey =
    "SOFTWARE\\Varnholt Group Products\\FirmwareUpdater";
inline constexpr const char* kFirmwareBoxCaption = "QBX Firmware Requires Updating";
inline constexpr unsigned kFirmwareBoxTimeoutMs = 5000;
inline constexpr unsigned kFirmwareBoxOk = 0x10030;     // OK, exclamation, foreground
inline constexpr unsigned kFirmwareBoxYesNo = 0x10034;  // Yes/No, exclamation, foreground
// The pause that gives the updater time to take the adapter before the open answers.
inline constexpr int kUpdaterStartPauseMs = 4000;

// Whether the available firmware (major.minor) is newer than the current one
// (major.minor[.more]): a higher major number, or the same major and a higher
// minor. Nothing when either lacks a leading number or a number after its first '.'.
std::optional<bool> IsNewerFirmware(std::string_view current, std::string_view available);

// The updater's argument vector: its path, then /A, /ID=<port>, /F=<file> and
// /T=QBX Auto Firmware Upgrade, each one argument as it is (no quoting).
std::vector<std::string> UpdaterArguments(const std::string& updaterPath, std::int16_t port,
                                          const std::string& firmwareFile);

// Seams for tests. Empty members mean the real thing.
struct FirmwareOfferHooks {
  // Starts the updater, checked and held open as program; argv[0] is its real
  // path: plat::StartProcess from the program's descriptor.
  std::function<plat::ProcessStartResult(const plat::TrustedFile& program,
                                         const std::vector<std::string>& argv)>
      startProcess;
};
void SetFirmwareOfferHooks(FirmwareOfferHooks hooks);

}  // namespace qbx::driver
