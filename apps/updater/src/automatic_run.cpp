/*
 * Prepares an unattended firmware update and carries it out on a thread of its own. A setup
 * function checks the firmware path and fills in the title, port and mode; callers go on only if
 * it set run. The owner then calls OnTimer until it returns true: the first call starts the
 * thread, later ones pass on progress, and the last one joins it. The thread reports through
 * atomics, and succeeded_ is final once OnTimer has returned true.
 */
#include "qbx/updater/automatic_run.h"

#include "qbx/platform/clock.h"
#include "qbx/platform/files.h"
#include "qbx/platform/format.h"
#include "qbx/platform/message_box.h"

namespace qbx::updater {

AutomaticSetup CommandLineSetup(const MyCommandLineInfo& info, const std::string& title) {
  AutomaticSetup setup;
  setup.title = title;
  setup.firmwarePath = info.firmwarePath;
  setup.port = info.port;
  setup.modeText = info.modeText;
  if (!ReadableFileExists(info.firmwarePath)) {
    plat::MessageBox(
        plat::Format("Filename asked to burn [%s] does not exist.  Unable to continue.",
                     info.firmwarePath.c_str()),
        title, plat::kMbOk);
    return setup;
  }
  setup.run = true;
  return setup;
}

AutomaticSetup SettingsFileSetup(const std::string& settingsFile) {
  AutomaticSetup setup;
  setup.title = ProgramTitle(settingsFile);
  setup.firmwarePath = ReadSetting(settingsFile, kSetupSection, "DefaultFirmwareFile");
  // A setting without a value skips the check, and the run goes on with an empty path.
  if (!setup.firmwarePath.empty() && !ReadableFileExists(setup.firmwarePath)) {
    plat::MessageBox(plat::Format("INI File [%s] found, but the file in variable "
                                  "\"DefaultFirmwareFile\" does not exist.  Unable to continue.",
                                  settingsFile.c_str()),
                     setup.title, plat::kMbOk);
    return setup;
  }
  // An empty Port is the default, USB.
  const std::string port = ReadSetting(settingsFile, kSetupSection, "Port", "0");
  // The fallback above covers an absent key, this test a key with nothing after it; PortNumber
  // would turn "" into -1.
  setup.port = PortNumber(port.empty() ? "0" : port);
  setup.modeText = ReadSetting(settingsFile, kSetupSection, "Mode", "0");
  setup.run = true;
  return setup;
}

AutomaticRun::AutomaticRun(AutomaticKind kind, AutomaticSetup setup, plat::OsVersion os)
    : kind_(kind), setup_(std::move(setup)), os_(os) {}

// A joinable std::thread must not be destroyed, and Download uses this object to its end.
AutomaticRun::~AutomaticRun() {
  Join();
}

void AutomaticRun::Join() {
  if (download_.joinable()) download_.join();
}

bool AutomaticRun::OnTimer(const SetBar& setBar) {
  if (!started_) {
    started_ = true;
    // The end is marked after every way out of the download, so the tick that
    // sees it joins a thread that has nothing left to do.
    download_ = std::thread([this] {
      Download();
      ended_.store(true);
    });
    return false;
  }
  const int progress = progress_.load();
  if (progress > 0 && setBar) setBar(progress);
  if (!ended_.load()) return false;
  Join();
  // A settings-file run ends here without a box and leaves the bar where it stands.
  if (kind_ == AutomaticKind::kCommandLine) {
    if (error_.load()) {
      plat::MessageBox(kNotUpdatedText, kNotUpdatedCaption, plat::kMbOk | plat::kMbIconWarning);
    } else {
      plat::MessageBox(kUpdatedText, kUpdatedCaption, plat::kMbOk | plat::kMbIconWarning);
    }
    if (setBar) setBar(0);
  }
  return true;
}

void AutomaticRun::Download() {
  const bool commandLine = kind_ == AutomaticKind::kCommandLine;
  const LibraryChoice choice = ChooseAutomaticLibrary(setup_.modeText, setup_.port, os_);
  DownloadLibrary library = DownloadLibrary::Open(choice.name, LoadTexts::kAutomatic, setup_.title);
  if (!library) {
    error_.store(true);
    return;
  }
  progress_.store(0);
  // Declared after library, so it is destroyed first and progress is cut off before the library
  // object goes.
  ScopedProgressTarget route(this);
  const int init =
      library.InitializeCommunication(static_cast<std::int16_t>(choice.port), &RoutedProgress);
  if (init != 0) {
    error_.store(true);
    return;
  }
  const int begin = library.BeginDownload(setup_.firmwarePath, UpdateTagNow(kTagAutomatic));
  // Every result but 0 is an error, kUnitNewer included; a settings-file run adds a box for that
  // one, shown from the download thread.
  if (begin != 0) error_.store(true);
  if (!commandLine && begin == kUnitNewer) {
    plat::MessageBox(kDriverOlderText, setup_.title, plat::kMbOk);
  }
  succeeded_.store(begin == 0);
}

}  // namespace qbx::updater

namespace qbx::updater {

bool RunWithoutWindow(AutomaticRun& run, const AutomaticRun::SetBar& bar) {
  while (!run.OnTimer(bar)) plat::Delay(kTimerPeriodMs);
  return run.Succeeded();
}

}  // namespace qbx::updater
