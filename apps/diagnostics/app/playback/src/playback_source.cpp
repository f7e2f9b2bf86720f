#include "qbx/diagnostics/playback/playback_source.h"

#include <sys/stat.h>

#include <utility>

namespace qbx::diagnostics {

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
  // The reader keeps only the first few broken records (other text in the
  // file is passed over silently); the rest are counted at the pass's end.
  const auto& skipped = reader_->Skipped();
  for (; reported_ < skipped.size(); ++reported_) {
    if (skipReport_ != nullptr && passes_ == 1) {
      std::fprintf(skipReport_, "Playback skipped a record: %s\n",
                   rp1210client::DescribeSkip(skipped[reported_]).c_str());
    }
  }
}

void PlaybackSource::ReportUnlistedSkips() {
  const std::size_t broken = reader_->Tally().BrokenRecords();
  if (skipReport_ == nullptr || passes_ != 1 || broken <= reported_ || countReported_) return;
  countReported_ = true;
  std::fprintf(skipReport_, "Playback skipped %zu more broken records\n", broken - reported_);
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
    ReportUnlistedSkips();
    if (!foundThisPass_) return std::nullopt;
    if (!Reopen()) return std::nullopt;
  }
}

}  // namespace qbx::diagnostics
