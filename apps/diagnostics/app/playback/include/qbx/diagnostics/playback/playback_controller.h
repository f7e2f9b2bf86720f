#pragma once
// Starting and stopping playback from the Connect page, and the recording and
// parameter-log controls around it, without widgets: the view renders the
// state these classes keep.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "qbx/apps/file_chooser.h"
#include "qbx/diagnostics/app/connect_logic.h"
#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/app/worker_set.h"
#include "qbx/diagnostics/app/workers.h"
#include "qbx/diagnostics/playback/parameter_log.h"
#include "qbx/diagnostics/playback/playback_engine.h"
#include "qbx/diagnostics/playback/playback_settings.h"
#include "qbx/diagnostics/playback/recording_file.h"

namespace qbx::diagnostics {

inline constexpr const char* kPlaybackOnText =
    "Data playback is being turned on.  To exit and return to normal operation, uncheck the "
    "playback button.";
inline constexpr const char* kPlaybackRefusedText =
    "Must disconnect from data bus before connecting for playback purposes.";
inline constexpr const char* kPlaybackFileProblemText = "File problem, does file exist?";

class PlaybackController {
 public:
  PlaybackController(DiagnosticsContext& ctx, WorkerSet& workers, ConnectPageLogic& page,
                     RecordingFile& recording, PlaybackSettings& settings,
                     std::atomic<bool>& playbackFlag);

  void SetFileName(std::string path) { fileName_ = std::move(path); }
  const std::string& FileName() const { return fileName_; }

  enum class Outcome {
    kCancelled,    // the configuration dialog was cancelled
    kRefused,      // a client is open
    kFileProblem,  // empty, missing or unreadable: the start was undone
    kStarted,
  };
  // The Playback box checked. The vendor and device entries name the adapter
  // connected for sending, when there is one.
  Outcome Start(std::string_view vendorEntry, std::string_view deviceEntry);
  // The box unchecked: stop and join the three workers, then disconnect.
  void Stop();

  bool Playing() const { return playing_; }
  // True while a start or stop sequence runs (the page's timer writes no
  // parameter row from a half-done state).
  bool Busy() const { return busy_; }

  // The configuration dialog: true on "Save and Continue" (the settings then
  // hold what was saved).
  std::function<bool()> runConfigDialog;
  // How a failed worker start ends the process (default std::exit).
  std::function<void(int code)> exitProcess;
  // Flushes the program's files before such an exit.
  std::function<void()> flushFiles;

 private:
  void Undo();
  void FailWorkerStart(const char* text);

  DiagnosticsContext& ctx_;
  WorkerSet& workers_;
  ConnectPageLogic& page_;
  RecordingFile& recording_;
  PlaybackSettings& settings_;
  std::atomic<bool>& playbackFlag_;
  std::string fileName_;
  bool playing_ = false;
  bool busy_ = false;
};

// The recording, parameter-log and playback pieces of the program, wired to
// the Connect page: a disconnect stops both files, the page's timer writes
// parameter rows, and an exit on error flushes them.
struct DataFiles {
  DataFiles(DiagnosticsContext& ctx, WorkerSet& workers, ConnectPageLogic& page,
            std::atomic<bool>& playbackFlag, const std::string& vhdIni,
            const std::string& recordingFile, const std::string& playbackFile,
            const std::string& parameterLogFile, FileWriter writer = WriteWhole);
  ~DataFiles();
  DataFiles(const DataFiles&) = delete;
  DataFiles& operator=(const DataFiles&) = delete;

  bool ClientConnected() const;

  DiagnosticsContext& ctx;
  RecordingFile recording;
  ParameterLogger parameterLog;
  PlaybackSettings settings;
  PlaybackController playback;
};

// The file dialogs of the three "File Name" buttons: recording and log accept
// a new name, playback needs an existing file.
apps::FileChoiceRequest RecordingFileRequest(const std::string& current);
apps::FileChoiceRequest ParameterLogFileRequest(const std::string& startFolder);
apps::FileChoiceRequest PlaybackFileRequest(const std::string& startFolder);

}  // namespace qbx::diagnostics
