#pragma once
// The recording file behind the Connect page's "Data Recording" box. The
// request/read thread hands it each received message already rendered, and
// the GUI thread switches it on and off: open, close and write share one
// lock, so a switch-off never closes the file under a write.
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/diag_state.h"

namespace qbx::diagnostics {

// Writes all of text to file; false on any error (a full disk, for one).
using FileWriter = std::function<bool(std::FILE* file, std::string_view text)>;
bool WriteWhole(std::FILE* file, std::string_view text);

class RecordingFile final : public RecordingSink {
 public:
  // writer: a seam for tests (a write failure cannot be provoked by file
  // permissions when tests run as root).
  explicit RecordingFile(StatusSink& status, FileWriter writer = WriteWhole);
  ~RecordingFile() override;
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  // The path the next switch-on opens; an open file is not affected.
  void SetFileName(std::string path);
  std::string FileName() const;

  // Opens the file for appending; false (with a status line) when it cannot,
  // as for anything but a regular file.
  bool Start();
  // Closes the file; a failure to write what was still buffered gives a
  // status line.
  void Stop();
  // Off again after the first write error (with a status line).
  bool IsOn() const;

  void Record(Link link, std::string_view rendered) override;
  // Writes what is buffered; a failure stops the recording like a failed
  // Record.
  void Flush() override;

 private:
  // Callers hold mutex_.
  std::string WriteFailure(int error) const;
  std::string StopAfterWriteError(int error);

  StatusSink& status_;
  FileWriter writer_;
  mutable std::mutex mutex_;
  std::string fileName_;
  std::FILE* file_ = nullptr;
};

}  // namespace qbx::diagnostics
