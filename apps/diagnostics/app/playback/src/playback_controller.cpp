/*
 * Starts and stops the playing of a recording and ties the data files to the Connect page. Start
 * runs the dialog, refuses while a client is connected, then connects, checks the file and
 * launches two playback threads and a print thread. Stop joins the workers before Undo disconnects
 * the clients and clears the flags. DataFiles owns the recording, the parameter log and the
 * playback, and installs the page hooks through which disconnects and timer ticks reach them.
 */
#include "qbx/diagnostics/playback/playback_controller.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "qbx/diagnostics/playback/playback_source.h"
#include "qbx/platform/message_box.h"

namespace qbx::diagnostics {

namespace {

// Clears a flag when the scope ends, however it ends.
class BusyScope {
 public:
  // Not for nesting: the end of an inner scope would clear the flag while the outer one still
  // runs. Undo, called inside the scopes of Start and Stop, therefore takes none.
  explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyScope() { flag_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& flag_;
};

// Keeps the slash of the root: "/a.txt" gives "/", "/rec/a.txt" gives "/rec", and a bare name
// gives an empty folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

PlaybackController::PlaybackController(DiagnosticsContext& ctx, WorkerSet& workers,
                                       ConnectPageLogic& page, RecordingFile& recording,
                                       PlaybackSettings& settings, std::atomic<bool>& playbackFlag)
    : ctx_(ctx),
      workers_(workers),
      page_(page),
      recording_(recording),
      settings_(settings),
      playbackFlag_(playbackFlag) {
  // std::exit does not return, so what follows FailWorkerStart in Start runs only when another
  // function has been put in this hook.
  exitProcess = [](int code) { std::exit(code); };
}

PlaybackController::Outcome PlaybackController::Start(std::string_view vendorEntry,
                                                      std::string_view deviceEntry) {
  if (playing_) return Outcome::kStarted;
  BusyScope busy(busy_);
  if (!runConfigDialog || !runConfigDialog()) return Outcome::kCancelled;
  plat::MessageBox(kPlaybackOnText, kProgramTitle, plat::kMbOk);
  // The playback threads return at once when they find stop set, so it has to be cleared before
  // they are launched.
  ctx_.stop.Reset();
  if (ctx_.j1939Client.load() != kNoClient || ctx_.j1708Client.load() != kNoClient) {
    plat::MessageBox(kPlaybackRefusedText, kProgramTitle, plat::kMbOk);
    return Outcome::kRefused;
  }
  // Closing writes out what stdio still buffers, so a recording made just before can be played to
  // its last message.
  recording_.Stop();
  // An adapter that is there sends the played messages; failures only go to
  // the status window.
  page_.Controller().ConnectClients(vendorEntry, deviceEntry);
  playbackFlag_ = true;
  ctx_.playingBack = true;

  if (!PlaybackFileUsable(fileName_)) {
    std::fprintf(ctx_.out, "%s\n", kPlaybackFileProblemText);
    plat::MessageBox(kPlaybackFileProblemText, kProgramTitle, plat::kMbOk);
    // Keep the program and what it has collected; only the start is undone.
    Undo();
    return Outcome::kFileProblem;
  }

  playing_ = true;
  // Both threads read the whole file and would meet the same broken records, so only the J1708 job
  // is told to report them.
  PlaybackJob j1708{fileName_, settings_.Values(), true};
  PlaybackJob j1939{fileName_, settings_.Values(), false};
  // Taken before the thread starts and captured only to be held: the closure keeps the library use
  // alive for as long as it exists itself, though its body never mentions it.
  auto use1708 =
      std::make_shared<rp1210client::CRP1210Client::LibraryUse>(ctx_.client.AcquireLibraryUse());
  if (!workers_.Start("J1708PlaybackThread", [this, use1708, job = std::move(j1708)] {
        J1708PlaybackThread(ctx_, job);
      })) {
    FailWorkerStart("Create Playback Thread failed.");
    return Outcome::kStarted;
  }
  auto use1939 =
      std::make_shared<rp1210client::CRP1210Client::LibraryUse>(ctx_.client.AcquireLibraryUse());
  if (!workers_.Start("J1939PlaybackThread", [this, use1939, job = std::move(j1939)] {
        J1939PlaybackThread(ctx_, job);
      })) {
    FailWorkerStart("Create Playback Thread failed.");
    return Outcome::kStarted;
  }
  auto usePrint =
      std::make_shared<rp1210client::CRP1210Client::LibraryUse>(ctx_.client.AcquireLibraryUse());
  if (!workers_.Start("PrintThread", [this, usePrint] { PrintThread(ctx_); })) {
    FailWorkerStart("Create Print Thread failed.");
  }
  return Outcome::kStarted;
}

// No playback thread may be running here: Start calls this before launching one, Stop after the
// join. A running thread could set a status back to 1 after the reset, or send on a client that is
// being disconnected.
void PlaybackController::Undo() {
  page_.Controller().DisconnectClients();
  ctx_.state.J1939Status = -1;
  ctx_.state.J1587Status = -1;
  ctx_.playingBack = false;
  playbackFlag_ = false;
  playing_ = false;
}

void PlaybackController::Stop() {
  if (!playing_) return;
  BusyScope busy(busy_);
  workers_.stopAndJoin();
  Undo();
  ctx_.j1587Activity.Reset();
  ctx_.j1939Activity.Reset();
}

void PlaybackController::FailWorkerStart(const char* text) {
  ctx_.ShowStatus(text);
  plat::MessageBox(text, kProgramTitle, plat::kMbOk);
  workers_.stopAndJoin();
  // The flushes come after the join, so they also cover what the workers wrote up to their end.
  if (flushFiles) flushFiles();
  std::fflush(nullptr);
  exitProcess(3);
}

// The writer is copied into both files, not moved, because each needs its own. The hooks capture
// this, so the object must outlive the page's last call to them.
DataFiles::DataFiles(DiagnosticsContext& context, WorkerSet& workers, ConnectPageLogic& page,
                     std::atomic<bool>& playbackFlag, const std::string& vhdIni,
                     const std::string& recordingFile, const std::string& playbackFile,
                     const std::string& parameterLogFile, FileWriter writer)
    : ctx(context),
      recording(context.statusSink, writer),
      parameterLog(context.truck, context.statusSink, writer),
      settings(vhdIni),
      playback(context, workers, page, recording, settings, playbackFlag) {
  recording.SetFileName(recordingFile);
  parameterLog.SetFileName(parameterLogFile);
  playback.SetFileName(playbackFile);
  ctx.recording = &recording;
  playback.flushFiles = [this] { parameterLog.Flush(); };
  page.flushFiles = [this] { parameterLog.Flush(); };
  page.onDisconnected = [this] {
    recording.Stop();
    parameterLog.Stop();
  };
  page.onTimerTick = [this] {
    // Start and Stop stay busy throughout their dialogs and joins; a tick arriving meanwhile
    // writes no log row.
    if (!playback.Busy()) parameterLog.Tick(ClientConnected());
  };
}

DataFiles::~DataFiles() {
  // The destructor body runs before the members are destroyed, so the context drops its pointer
  // while recording still exists.
  ctx.recording = nullptr;
}

bool DataFiles::ClientConnected() const {
  return ctx.j1939Client.load() != kNoClient || ctx.j1708Client.load() != kNoClient;
}

// Derives the start folder from the current file, whereas the other two requests are given theirs.
apps::FileChoiceRequest RecordingFileRequest(const std::string& current) {
  return {"Select Data Recording File", FolderOf(current), "Text Files (*.txt)|*.txt||"};
}

apps::FileChoiceRequest ParameterLogFileRequest(const std::string& startFolder) {
  return {"Select Parameter Logging File", startFolder, "CSV Files (*.csv)|*.csv||"};
}

apps::FileChoiceRequest PlaybackFileRequest(const std::string& startFolder) {
  return {"Select Data Playback File", startFolder, "Text Files (*.txt)|*.txt||"};
}

}  // namespace qbx::diagnostics
