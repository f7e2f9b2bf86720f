#pragma once
// The two automatic dialogs without their widgets: what they check at start,
// the run on its download thread, and what each timer tick does.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "qbx/platform/system_info.h"
#include "qbx/updater/command_line.h"
#include "qbx/updater/download_library.h"

namespace qbx::updater {

enum class AutomaticKind { kCommandLine, kSettingsFile };

inline constexpr int kTimerPeriodMs = 500;
inline constexpr const char* kNotUpdatedText = "Your firmware was not updated...";
inline constexpr const char* kNotUpdatedCaption = "QBX Firmware Update Error";
inline constexpr const char* kUpdatedText =
    "Your firmware has been successfully updated.\n\nYou may now reconnect to your application.";
inline constexpr const char* kUpdatedCaption = "QBX Firmware Update Complete";
inline constexpr const char* kDriverOlderText =
    "The driver installed is older than the firmware found in the hardware.\n Please contact "
    "manufacturer to receive the latest driver.\n";
// BeginDownload's answer when the unit holds newer firmware.
inline constexpr int kUnitNewer = 12;

// What a dialog runs with, once its start checks passed.
struct AutomaticSetup {
  bool run = false;  // false: the dialog closes without a run
  std::string title;
  std::string firmwarePath;
  int port = -1;
  std::string modeText = "0";
};

// The command-line dialog's start: the firmware file must exist, otherwise
// "Filename asked to burn [...] does not exist..." and no run.
AutomaticSetup CommandLineSetup(const MyCommandLineInfo& info, const std::string& title);
// The settings-file dialog's start: title, firmware file (it must exist when
// named), Port and Mode from the settings file.
AutomaticSetup SettingsFileSetup(const std::string& settingsFile);

class AutomaticRun : private ProgressTarget {
 public:
  AutomaticRun(AutomaticKind kind, AutomaticSetup setup, plat::OsVersion os = plat::GetOsVersion());
  ~AutomaticRun();  // waits for the run: a flash is never cut short
  AutomaticRun(const AutomaticRun&) = delete;
  AutomaticRun& operator=(const AutomaticRun&) = delete;

  // One timer tick on the GUI thread. The first starts the run; later ones
  // mirror the progress through setBar and, once the run ended, close the
  // dialog (the command-line dialog shows its result box first, then sets the
  // bar to 0). True when the dialog closes (the timer stops).
  using SetBar = std::function<void(int position)>;
  bool OnTimer(const SetBar& setBar = {});

  // A run was started and has not ended: the dialog refuses to close.
  bool Active() const { return started_ && !ended_.load(); }
  bool Ended() const { return ended_.load(); }
  bool Failed() const { return error_.load(); }
  // Both calls answered 0.
  bool Succeeded() const { return succeeded_.load(); }
  int Progress() const { return progress_.load(); }
  const AutomaticSetup& Setup() const { return setup_; }
  // Joins the download thread; returns at once when no run was started.
  void Join();

 private:
  void OnProgress(int percent) override { progress_.store(percent); }
  void Download();

  const AutomaticKind kind_;
  const AutomaticSetup setup_;
  const plat::OsVersion os_;
  bool started_ = false;  // GUI thread only
  std::atomic<int> progress_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> error_{false};
  std::atomic<bool> succeeded_{false};
  std::thread download_;  // started by the first tick, joined once the run ended
};

}  // namespace qbx::updater

namespace qbx::updater {

// Runs an automatic dialog's logic without a window: a tick every 500 ms on
// the platform clock until the run ends; `bar` sees each new bar position.
// True when the run succeeded (both library calls answered 0).
bool RunWithoutWindow(AutomaticRun& run, const AutomaticRun::SetBar& bar = {});

}  // namespace qbx::updater
