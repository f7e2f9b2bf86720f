// QBXOptions without a display: shows both settings, or applies them as Save
// does (no questions). No presenter is installed, so every box the program
// would show is printed to standard error.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "qbx/config/options_controller.h"
#include "qbx/config/update_firmware_level.h"
#include "qbx/platform/paths.h"

namespace {

using qbx::config::ApplyOutcome;
using qbx::config::FastTransportChoice;

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: qbxoptions_console --show\n"
               "       qbxoptions_console [--fast-transport on|off] [--firmware-update 0..3]\n"
               "Applies the given settings as Save does; exit 0 only when every requested\n"
               "change was applied (or was already so), 2 when the start failed.\n"
               "The settings are FAST_TRANSPORT in [ProtocolInformation100] ProtocolParams of\n"
               "VH121032.INI and the registry value UpdateFirmware, both in the Windows\n"
               "directory ($WINDIR, else /etc/rp1210).\n");
}

// Exit code 2 covers bad arguments as well as a failed start. The text goes to standard error
// here, while --help prints the same text to standard output and exits 0.
int Usage() {
  PrintUsage(stderr);
  return 2;
}

// kNothing counts as done because the setting already had the requested value; kDeclined and
// kFailed do not.
bool Done(ApplyOutcome outcome) {
  return outcome == ApplyOutcome::kNothing || outcome == ApplyOutcome::kApplied;
}

}  // namespace

// Arguments are parsed in full before the controller exists, so a bad command line ends before any
// setting is read or written. A repeated option keeps its last value.
int main(int argc, char** argv) {
  bool show = false;
  std::optional<FastTransportChoice> fastTransport;
  std::optional<int> level;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last without its value matches no branch below and ends in Usage().
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return 0;
    }
    if (arg == "--show") {
      show = true;
    } else if (arg == "--fast-transport" && hasValue) {
      const std::string value = argv[++i];
      if (value == "on") {
        fastTransport = FastTransportChoice::kOn;
      } else if (value == "off") {
        fastTransport = FastTransportChoice::kOff;
      } else {
        return Usage();
      }
    } else if (arg == "--firmware-update" && hasValue) {
      const std::string value = argv[++i];
      // The length test comes first, so value[0] exists and "12" or an empty argument is refused;
      // "2" becomes level 2.
      if (value.size() != 1 || value[0] < '0' || value[0] > '3') return Usage();
      level = value[0] - '0';
    } else {
      return Usage();
    }
  }
  // Exactly one mode must be asked for: the two sides are equal when --show comes with a setting,
  // or when neither was given.
  if (show == (fastTransport || level)) return Usage();

  qbx::config::OptionsController controller(qbx::plat::WindowsDirectory());
  controller.Start();
  // This stops --show too, and it must come before OnSave so that nothing is written after a
  // failed start.
  if (controller.EndAfterStart()) {
    std::fprintf(stderr, "qbxoptions_console: the start failed; nothing was changed\n");
    return 2;
  }
  if (show) {
    const auto ft = controller.FastTransportSelection();
    // The enum value is the index into the entries, so both must keep the same order: kOn is 0,
    // "On (Default)".
    std::printf("J1939 Fast Transport Layer: %s\n",
                ft ? qbx::config::kFastTransportEntries[static_cast<int>(*ft)] : "(none)");
    if (!controller.LevelEnabled()) {
      std::printf("Automatic Firmware Update: (unreadable)\n");
    } else if (const auto entry = controller.LevelSelection()) {
      std::printf("Automatic Firmware Update: %s\n", qbx::config::kUpdateFirmwareEntries[*entry]);
    } else {
      std::printf("Automatic Firmware Update: (no entry for level %d)\n", controller.StoredLevel());
    }
    return 0;
  }
  // OnSave takes both settings, so one not named on the command line is passed as it was read at
  // the start.
  const auto outcomes =
      controller.OnSave(fastTransport ? fastTransport : controller.FastTransportSelection(),
                        level ? level : controller.LevelSelection());
  // Must be tested first: the outcomes keep their default kNothing when the file is not writable,
  // and Done would accept that as success.
  if (!outcomes.writable) return 1;
  if (fastTransport && !Done(outcomes.fastTransport)) return 1;
  // A level that could not be read at the start makes a requested change fail, whatever its
  // outcome says.
  if (level && (!controller.LevelEnabled() || !Done(outcomes.level))) return 1;
  return 0;
}
