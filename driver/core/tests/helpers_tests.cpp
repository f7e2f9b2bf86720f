/*
 * Checks three small helpers of the driver core: a delay that sleeps on the replaceable platform
 * clock, a close that also invalidates the caller's descriptor, and the table that hands out link
 * handles and is walked with FirstLink and NextLink. The table is shared by the whole process, so
 * the walk test expects it empty at its start and unregisters every link it added.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "qbx/driver/helpers.h"
#include "qbx/driver/link_table.h"
#include "support/scripted_transport.h"

namespace qbx::driver {
namespace {

using namespace std::chrono_literals;

TEST(DriverHelpers, DelayMillisecondsSleepsOnThePlatformClock) {
  plat::ManualClock clock;
  plat::ScopedClock scoped(clock);
  auto delayed = std::async(std::launch::async, [] { return DelayMilliseconds(25); });
  ASSERT_TRUE(clock.AwaitSleepers(1)) << "a sleeper, not a spinner";
  // One millisecond short of the 25 asked for, so the sleeper must stay asleep until the next
  // step.
  clock.Advance(24);
  EXPECT_EQ(delayed.wait_for(20ms), std::future_status::timeout);
  clock.Advance(1);
  ASSERT_EQ(delayed.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(delayed.get(), 0);
}

TEST(DriverHelpers, CloseHandleIfValidClosesOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int fd = fds[0];
  EXPECT_EQ(CloseHandleIfValid(fd), 1);
  EXPECT_EQ(fd, -1);
  // The first close set fd to -1, so a repeated call closes nothing and answers 0.
  EXPECT_EQ(CloseHandleIfValid(fd), 0);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(CloseHandleIfValid(fds[1]), 1);
}

TEST(DriverHelpers, LinkTableWalkAndRegistration) {
  EXPECT_EQ(RegisterLink(nullptr, nullptr), kNoLinkState);
  EXPECT_EQ(UnregisterLink(0), kBadHandle);
  EXPECT_EQ(UnregisterLink(9), kBadHandle);
  EXPECT_EQ(FirstLink(), nullptr);
  std::shared_ptr<LinkState> states[3] = {NewLinkState(), NewLinkState(), NewLinkState()};
  std::uint16_t handles[3];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(RegisterLink(&handles[i], states[i]), kSuccess);
  // Leaves a hole between two used slots, which the walk below has to step over.
  ASSERT_EQ(UnregisterLink(handles[1]), kSuccess);
  EXPECT_EQ(UnregisterLink(handles[1]), kBadHandle);
  EXPECT_EQ(FirstLink(), states[0]);
  EXPECT_EQ(NextLink(*states[0]), states[2]) << "empty slots are skipped";
  EXPECT_EQ(NextLink(*states[2]), nullptr);
  EXPECT_EQ(NextLink(*states[1]), nullptr) << "a state out of the table ends a walk";
  EXPECT_EQ(UnregisterLink(handles[0]), kSuccess);
  EXPECT_EQ(UnregisterLink(handles[2]), kSuccess);
}

}  // namespace
}  // namespace qbx::driver
