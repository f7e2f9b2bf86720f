/*
 * Collects messages in one string, with a running count of its line breaks so that the text need
 * not be scanned for each query. The version rises with each Show and Clear.
 */
#include "qbx/apps/status_log.h"

#include <algorithm>

namespace qbx::apps {

namespace {
int CountBreaks(const std::string& s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}
}  // namespace

void StatusLog::Show(const std::string& message) {
  std::lock_guard<std::mutex> lk(mutex_);
  // Tested before appending: 499 breaks are 500 lines and the message is still added, 500 breaks
  // are 501 lines and the text starts over. One long message can therefore exceed the limit until
  // the next arrives.
  if (breaks_ + 1 > kMaxLines) {
    text_.clear();
    breaks_ = 0;
  }
  text_ += message;
  text_ += '\n';
  breaks_ += CountBreaks(message) + 1;
  ++version_;
}

void StatusLog::Clear() {
  std::lock_guard<std::mutex> lk(mutex_);
  text_.clear();
  breaks_ = 0;
  ++version_;
}

int StatusLog::LineCount() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return breaks_ + 1;
}

std::string StatusLog::Text() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return text_;
}

std::uint64_t StatusLog::Version() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return version_;
}

StatusLog::View StatusLog::Snapshot() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return View{text_, version_};
}

}  // namespace qbx::apps
