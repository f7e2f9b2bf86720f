#include "qbx/diagnostics/playback/playback_source.h"

#include <sys/stat.h>

#include <utility>

namespace qbx::diagnostics {

using rp1210client::SkipReason;

bool PlaybackFileUsable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return false;
  std::ifstream probe(path, std::ios::binary);
  return probe.good();
}

PlaybackSource::PlaybackSource(std::string path, rp1210client::RecordKind kind,
                               std::FILE* skipReport)
    : path_(std::move(path)), kind_(kind), skipReport_(skipReport) {}

bool PlaybackSource::Reopen() {
  reader_.reset();
  stream_ = std::make_unique<std::ifstream>(path_, std::ios::binary);
  if (!stream_->good()) return false;
  reader_ = std::make_unique<rp1210client::RecordingReader>(*stream_);
  reported_ = 0;
  foundThisPass_ = false;
  restarted_ = true;
  ++passes_;
  return true;
}

void PlaybackSource::ReportSkips() {
  const auto& skipped = reader_->Skipped();
  for (; reported_ < skipped.size(); ++reported_) {
    const rp1210client::SkippedRecord& s = skipped[reported_];
    // Other text in the file is passed over silently; only broken records
    // are worth a line.
    if (s.reason == SkipReason::kForeignLine || s.reason == SkipReason::kStrayData) continue;
    if (skipReport_ != nullptr && passes_ == 1) {
      std::fprintf(skipReport_, "Playback skipped a record: %s\n",
                   rp1210client::DescribeSkip(s).c_str());
    }
  }
}

std::optional<PlaybackSource::Record> PlaybackSource::Next() {
  if (!reader_ && !Reopen()) return std::nullopt;
  for (;;) {
    std::optional<rp1210client::RecordedMessage> message = reader_->Next();
    ReportSkips();
    if (message) {
      if (message->kind != kind_) continue;
      foundThisPass_ = true;
      Record record{std::move(*message), restarted_};
      restarted_ = false;
      return record;
    }
    // The end of a pass: one without a record of this kind would only spin.
    if (!foundThisPass_) return std::nullopt;
    if (!Reopen()) return std::nullopt;
  }
}

}  // namespace qbx::diagnostics
