#include "qbx/platform/local_time.h"

#include <atomic>

namespace qbx::plat {

namespace {

class SystemLocalTime final : public LocalTimeSource {
 public:
  std::tm Now() override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
  }
};

SystemLocalTime gSystemLocalTime;
std::atomic<LocalTimeSource*> gLocalTime{&gSystemLocalTime};

}  // namespace

std::tm LocalNow() {
  return gLocalTime.load(std::memory_order_acquire)->Now();
}

void SetLocalTimeSource(LocalTimeSource* source) {
  gLocalTime.store(source ? source : &gSystemLocalTime, std::memory_order_release);
}

std::tm MakeLocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm normalises the date and fills weekday and day of the year without
  // looking at the time zone.
  std::tm copy = t;
  const std::time_t asUtc = timegm(&copy);
  std::tm normal{};
  gmtime_r(&asUtc, &normal);
  normal.tm_isdst = -1;
  return normal;
}

}  // namespace qbx::plat
