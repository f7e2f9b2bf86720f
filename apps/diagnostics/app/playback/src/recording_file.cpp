#include "qbx/diagnostics/playback/recording_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace qbx::diagnostics {

bool WriteWhole(std::FILE* file, std::string_view text) {
  if (text.empty()) return true;
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

RecordingFile::RecordingFile(StatusSink& status, FileWriter writer)
    : status_(status), writer_(std::move(writer)) {}

RecordingFile::~RecordingFile() {
  Stop();
}

void RecordingFile::SetFileName(std::string path) {
  std::lock_guard<std::mutex> lk(mutex_);
  fileName_ = std::move(path);
}

std::string RecordingFile::FileName() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return fileName_;
}

bool RecordingFile::Start() {
  std::string failure;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (file_ != nullptr) return true;
    file_ = std::fopen(fileName_.c_str(), "a");
    if (file_ == nullptr) {
      const int error = errno;
      failure = "Unable to open recording file [" + fileName_ + "]: " + std::strerror(error);
    }
  }
  if (failure.empty()) return true;
  status_.ShowStatus(failure);
  return false;
}

void RecordingFile::Stop() {
  std::lock_guard<std::mutex> lk(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool RecordingFile::IsOn() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return file_ != nullptr;
}

void RecordingFile::Record(Link, std::string_view rendered) {
  std::string failure;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (file_ == nullptr) return;
    if (writer_(file_, rendered)) return;
    const int error = errno;
    // A lost write means a recording with a hole: stop and say so rather
    // than go on as if it were whole.
    std::fclose(file_);
    file_ = nullptr;
    failure = "Unable to write recording file [" + fileName_ + "]: " + std::strerror(error) +
              "; recording stopped";
  }
  status_.ShowStatus(failure);
}

void RecordingFile::Flush() {
  std::lock_guard<std::mutex> lk(mutex_);
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace qbx::diagnostics
