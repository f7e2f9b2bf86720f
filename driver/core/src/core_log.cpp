/*
 * Formats a note, puts the library's name before it and passes it to the installed sink, or to
 * stderr when there is none. One mutex guards both the sink and its calls, so a sink must not call
 * LogNote or SetLogSink: the mutex is not recursive.
 */
#include "qbx/driver/core_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "qbx/driver/library_config.h"

namespace qbx::driver {

namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

std::function<void(const std::string&)>& Sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

}  // namespace

void LogNote(const char* format, ...) {
  // Longer notes are cut to 511 characters.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string line = std::string(CurrentLibraryConfig().name) + ": " + text;

  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) {
    Sink()(line);
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void SetLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace qbx::driver
