#include "qbx/diagnostics/playback/recording_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "qbx/platform/user_file.h"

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
    // Whatever the dialog returned: a FIFO or a device is refused, not waited on.
    plat::UserFile opened = plat::OpenUserFile(fileName_, plat::UserFileAccess::kAppend);
    file_ = opened.ToStream("a");
    if (file_ == nullptr) {
      failure = "Unable to open recording file [" + fileName_ + "]: " + opened.ErrorText();
    }
  }
  if (failure.empty()) return true;
  status_.ShowStatus(failure);
  return false;
}

void RecordingFile::Stop() {
  std::string failure;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (file_ == nullptr) return;
    // The close writes what stdio still holds: a full disk shows here.
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (closed) return;
    failure = WriteFailure(errno);
  }
  status_.ShowStatus(failure);
}

std::string RecordingFile::WriteFailure(int error) const {
  return "Unable to write recording file [" + fileName_ +
         "]: " + std::strerror(error != 0 ? error : EIO);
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
    failure = StopAfterWriteError(errno);
  }
  status_.ShowStatus(failure);
}

void RecordingFile::Flush() {
  std::string failure;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (file_ == nullptr) return;
    errno = 0;
    if (std::fflush(file_) == 0) return;
    failure = StopAfterWriteError(errno);
  }
  status_.ShowStatus(failure);
}

std::string RecordingFile::StopAfterWriteError(int error) {
  // A lost write means a recording with a hole: stop and say so rather than
  // go on as if it were whole.
  std::fclose(file_);
  file_ = nullptr;
  return WriteFailure(error) + "; recording stopped";
}

}  // namespace qbx::diagnostics
