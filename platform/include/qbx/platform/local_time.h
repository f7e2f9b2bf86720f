#pragma once
// The local date and time of day, for texts only (report dates, log stamps).
// Intervals and time-outs never use it: they run on the monotonic clock
// (clock.h). Tests replace the source the same way they replace the clock.
#include <ctime>

namespace qbx::plat {

class LocalTimeSource {
 public:
  virtual ~LocalTimeSource() = default;
  // Broken-down local time (the fields of localtime_r).
  virtual std::tm Now() = 0;
};

// The local time of the source in force (the system's unless a test installed
// another).
std::tm LocalNow();
// Installs a source (nullptr: the system's again).
void SetLocalTimeSource(LocalTimeSource* source);

// A source that always answers the same moment.
class FixedLocalTime final : public LocalTimeSource {
 public:
  explicit FixedLocalTime(const std::tm& moment) : moment_(moment) {}
  std::tm Now() override { return moment_; }

 private:
  std::tm moment_;
};

// Builds a broken-down time from its parts (month 1-12), weekday and day of
// the year filled in.
std::tm MakeLocalTime(int year, int month, int day, int hour, int minute, int second);

// Installs a source for a scope and restores the system's after.
class ScopedLocalTime {
 public:
  explicit ScopedLocalTime(LocalTimeSource& source) { SetLocalTimeSource(&source); }
  ~ScopedLocalTime() { SetLocalTimeSource(nullptr); }
  ScopedLocalTime(const ScopedLocalTime&) = delete;
  ScopedLocalTime& operator=(const ScopedLocalTime&) = delete;
};

}  // namespace qbx::plat
