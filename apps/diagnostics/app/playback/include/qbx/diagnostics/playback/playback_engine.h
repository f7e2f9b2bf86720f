#pragma once
// The two playback threads: each walks the recording's messages of its kind
// in their recorded rhythm, sends each one again when a client of that kind is
// open, and hands it to the program's own decoders.
#include <cstdint>
#include <optional>
#include <string>

#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/playback/playback_settings.h"

namespace qbx::diagnostics {

// The wait before a record: (timestamp - previous) x factor milliseconds, cut
// to a whole number; 0 for the first record (and the first after a wrap), for
// a timestamp below the previous one and for a factor that is not positive.
std::int64_t PlaybackDelayMs(std::optional<std::uint32_t> previous, std::uint32_t timestamp,
                             double factor);

struct PlaybackJob {
  std::string path;
  PlaybackValues values;
  // Where broken records are reported (the J1708 thread reports them; the
  // J1939 thread reads the same lines).
  bool reportSkips = false;
  // Passes over the file before the thread ends by itself; 0: until stopped
  // (the program). Measurements play a file once.
  int passes = 0;
};

// The thread bodies; each returns when the stop signal is set.
void J1708PlaybackThread(DiagnosticsContext& ctx, const PlaybackJob& job);
void J1939PlaybackThread(DiagnosticsContext& ctx, const PlaybackJob& job);

}  // namespace qbx::diagnostics
