#pragma once
// The diagnostics program without its windows: the shared context, the worker
// set and the Connect page's logic, and the paths resolved once at start-up.
#include <atomic>
#include <string>

#include "qbx/diagnostics/app/connect_logic.h"
#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/app/worker_set.h"
#include "qbx/diagnostics/playback/playback_controller.h"

namespace qbx::diagnostics {

// The program's own files (its settings, the recording, the playback file and
// the parameter log), kept in the folder it starts in: made absolute against
// that folder once at start-up (a bare "VHD.INI" would be looked up in the
// Windows directory by the INI functions).
struct StartPaths {
  std::string vhdIni;
  std::string recordingFile;
  std::string playbackFile;
  std::string parameterLogFile;

  static StartPaths Resolve(const std::string& startFolder);
};

class DiagnosticsProgram {
 public:
  explicit DiagnosticsProgram(StartPaths paths);
  DiagnosticsProgram(const DiagnosticsProgram&) = delete;
  DiagnosticsProgram& operator=(const DiagnosticsProgram&) = delete;
  ~DiagnosticsProgram();

  DiagnosticsContext ctx;
  WorkerSet workers{ctx.stop};
  ConnectPageLogic connectPage{ctx, workers};
  StartPaths paths;
  // Up while playback runs: Exit, the close box and Escape do nothing then.
  std::atomic<bool> playbackRunning{false};
  // Recording, parameter log and playback.
  DataFiles files{ctx,
                  workers,
                  connectPage,
                  playbackRunning,
                  paths.vhdIni,
                  paths.recordingFile,
                  paths.playbackFile,
                  paths.parameterLogFile};
};

}  // namespace qbx::diagnostics
