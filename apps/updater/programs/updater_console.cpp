// The updater's automatic modes without a display: the same command line as
// QBXFirmwareUpdate (/A for the command-line mode; otherwise Flash3.INI of the
// current folder with Mode 2). No presenter is installed, so every box is
// printed to standard error and every question is answered "unavailable" (no).
// Exit status 0 only after a successful run, 1 otherwise, 2 for a mode that
// needs a person at a window.
#include <cstdio>
#include <string>
#include <vector>

#include "qbx/platform/paths.h"
#include "qbx/updater/automatic_run.h"
#include "qbx/updater/command_line.h"

namespace {

// One line per tick, each out at once (standard error is unbuffered), so a
// pipe sees the bar move.
void PrintBar(int position) {
  std::fprintf(stderr, "progress %d%%\n", position);
}

void PrintUsage() {
  std::printf(
      "usage: qbxfirmwareupdate_console /A /ID=<port> /F=<firmware file> [/M=4] [/T=<title>]\n"
      "       qbxfirmwareupdate_console          (Flash3.INI of the current folder)\n"
      "Runs QBXFirmwareUpdate's automatic modes without a display. /A: the command-line\n"
      "mode, /ID= the port (0 USB, n COMn), /F= the S-record file, /M=4 the system's own\n"
      "download libraries. Without /A: the settings file's Mode 2. Boxes go to standard\n"
      "error, every question is answered No; progress lines go to standard error as the\n"
      "bar moves. Exit status 0 after a successful update, 1 otherwise, 2 for a mode\n"
      "that needs a person at a window (Mode 1, 3, 4).\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qbx::updater;
  // No flag of the updater's grammar reads "-help" or "-h", so these are free.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      PrintUsage();
      return 0;
    }
  }
  const MyCommandLineInfo info = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
  const std::string title = info.titleGiven ? info.title : kDefaultTitle;
  const StartChoice choice = ChooseStartDialog(info, qbx::plat::CurrentFolder(), title);
  AutomaticSetup setup;
  AutomaticKind kind = AutomaticKind::kCommandLine;
  switch (choice.dialog) {
    case StartDialog::kNone:
      return 1;
    case StartDialog::kCommandLineAuto:
      setup = CommandLineSetup(info, title);
      break;
    case StartDialog::kSettingsFileAuto:
      kind = AutomaticKind::kSettingsFile;
      setup = SettingsFileSetup(choice.settingsFile);
      break;
    default:
      std::fprintf(stderr, "The interactive modes (Mode 1, 3, 4) need QBXFirmwareUpdate.\n");
      return 2;
  }
  if (!setup.run) return 1;
  AutomaticRun run(kind, setup);
  return RunWithoutWindow(run, &PrintBar) ? 0 : 1;
}
