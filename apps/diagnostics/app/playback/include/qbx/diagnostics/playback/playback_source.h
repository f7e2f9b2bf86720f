#pragma once
// One playback thread's walk through a recording: the records of its kind in
// file order, from the start again after the end.
//
// Each thread opens the file itself and reads it line by line through the
// client library's reader: its own stream and cursor, nothing shared with the
// other thread, memory independent of the recording's length (an hour of a
// busy truck is hundreds of megabytes of text), and no wait for a whole-file
// parse before the first message plays.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "qbx/rp1210client/recording.h"

namespace qbx::diagnostics {

// Whether a recording can be played at all: it exists, is not empty and can
// be opened for reading.
bool PlaybackFileUsable(const std::string& path);

class PlaybackSource {
 public:
  // skipReport: where broken records are reported on the first pass only, one
  // line each for the first few and one line counting the rest at the pass's
  // end (nullptr: not at all; one of the two threads reports).
  PlaybackSource(std::string path, rp1210client::RecordKind kind, std::FILE* skipReport);

  struct Record {
    rp1210client::RecordedMessage message;
    // The first record after a wrap to the start (and the very first).
    bool restarted = false;
  };
  // The next record of this kind; none when the file cannot be read or a
  // whole pass held no record of this kind (the caller then idles).
  std::optional<Record> Next();
  int Passes() const { return passes_; }

 private:
  bool Reopen();
  void ReportSkips();
  void ReportUnlistedSkips();

  std::string path_;
  rp1210client::RecordKind kind_;
  std::FILE* skipReport_;
  std::unique_ptr<std::ifstream> stream_;
  std::unique_ptr<rp1210client::RecordingReader> reader_;
  std::size_t reported_ = 0;
  bool countReported_ = false;
  int passes_ = 0;  // passes begun
  bool foundThisPass_ = false;
  bool restarted_ = true;
};

}  // namespace qbx::diagnostics
