#include <gtest/gtest.h>

#include "qbx/platform/local_time.h"

namespace qbx::plat {
namespace {

TEST(LocalTime, ScopedSourceReplacesTheSystemTimeAndRestoresIt) {
  FixedLocalTime fixed(MakeLocalTime(2026, 12, 14, 21, 36, 55));
  {
    ScopedLocalTime scope(fixed);
    const std::tm t = LocalNow();
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(t.tm_mon, 11);
    EXPECT_EQ(t.tm_mday, 14);
    EXPECT_EQ(t.tm_wday, 1);  // a Monday
    EXPECT_EQ(t.tm_hour, 21);
    EXPECT_EQ(t.tm_sec, 55);
  }
  // The system's again: this year, not the fixed one (unless the machine's
  // clock says 2026, which the other fields then tell apart).
  const std::time_t now = std::time(nullptr);
  std::tm expected{};
  localtime_r(&now, &expected);
  const std::tm t = LocalNow();
  EXPECT_EQ(t.tm_year, expected.tm_year);
  EXPECT_EQ(t.tm_yday, expected.tm_yday);
}

}  // namespace
}  // namespace qbx::plat
