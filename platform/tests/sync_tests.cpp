#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/clock.h"
#include "qbx/platform/sync.h"
#include "qbx/testing/eventually.h"

namespace qbx::plat {
namespace {

using namespace std::chrono_literals;

using qbx::testing::Eventually;

TEST(SyncEvent, AutoResetWakesOneWaiterPerSet) {
  Event ev(EventReset::kAuto);
  std::atomic<int> woken{0};
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      if (ev.Wait()) ++woken;
    });
  ev.Set();
  ASSERT_TRUE(Eventually([&] { return woken == 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woken, 1) << "one Set must release one waiter only";
  EXPECT_FALSE(ev.IsSet()) << "the released waiter consumed the event";
  ev.Set();
  ASSERT_TRUE(Eventually([&] { return woken == 2; }));
}

// Whether the thread sleeps in the kernel now (its state in /proc).
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Waiters that read the count under a mutex and wait while it is unchanged:
// a move made after the read ends the wait of every one of them, asleep or
// not yet; a move made before the read would be seen by their condition.
TEST(SyncChangeCount, AMoveAfterTheReadEndsEveryWait) {
  ChangeCount count;
  const std::uint32_t seen = count.Load();
  count.Move();
  count.WaitWhile(seen);  // moved already: no wait

  std::mutex m;
  bool done = false;
  std::atomic<int> ended{0};
  std::vector<std::atomic<pid_t>> tids(3);
  std::vector<std::jthread> waiters;
  for (auto& tid : tids)
    waiters.emplace_back([&] {
      tid = ::gettid();
      std::unique_lock<std::mutex> lk(m);
      while (!done) {
        const std::uint32_t read = count.Load();
        lk.unlock();
        count.WaitWhile(read);
        lk.lock();
      }
      ++ended;
    });
  // Asleep in their waits, so the move has to wake them.
  EXPECT_TRUE(Eventually([&] {
    return std::all_of(tids.begin(), tids.end(), [](auto& t) { return t != 0 && Sleeping(t); });
  }));
  {
    std::lock_guard<std::mutex> lk(m);
    done = true;
  }
  count.Move();
  const bool allEnded = Eventually([&] { return ended == 3; });
  count.Move();  // lets a waiter that missed the first go, so the test can end
  EXPECT_TRUE(allEnded) << "a waiter slept through the move";
}

TEST(SyncEvent, ManualResetWakesAllAndStaysSet) {
  Event ev(EventReset::kManual);
  std::atomic<int> woken{0};
  {
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.emplace_back([&] {
        if (ev.Wait()) ++woken;
      });
    std::this_thread::sleep_for(10ms);
    ev.Set();
  }
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(ev.Wait(0));
  ev.Reset();
  EXPECT_FALSE(ev.Wait(0));
}

TEST(SyncEvent, WaitAnyReturnsLowestSetIndexAndConsumesOnlyIt) {
  Event a, b, c(EventReset::kManual);
  b.Set();
  c.Set();
  EXPECT_EQ(WaitForEvents({&a, &b, &c}, false, 0), 1);
  EXPECT_FALSE(b.IsSet());
  EXPECT_EQ(WaitForEvents({&a, &b, &c}, false, 0), 2);
  EXPECT_TRUE(c.IsSet()) << "manual reset stays set";
}

TEST(SyncEvent, WaitAllNeedsEveryEventAtOnce) {
  Event a, b;
  a.Set();
  EXPECT_EQ(WaitForEvents({&a, &b}, true, 0), kWaitTimeout);
  EXPECT_TRUE(a.IsSet()) << "a failed wait-all consumes nothing";
  std::jthread setter([&] {
    std::this_thread::sleep_for(10ms);
    b.Set();
  });
  EXPECT_EQ(WaitForEvents({&a, &b}, true, kForever), 0);
  EXPECT_FALSE(a.IsSet());
  EXPECT_FALSE(b.IsSet());
}

TEST(SyncEvent, TimeoutFollowsTheClockInForce) {
  ManualClock clock;
  ScopedClock use(clock);
  Event ev;
  std::atomic<int> result{-2};
  std::jthread waiter([&] { result = ev.Wait(500) ? 1 : 0; });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(499);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result, -2) << "no time-out before 500 ms of clock time";
  clock.Advance(1);
  ASSERT_TRUE(Eventually([&] { return result != -2; }));
  EXPECT_EQ(result, 0);
}

TEST(SyncClock, ManualDelayEndsOnlyWhenAdvanced) {
  ManualClock clock;
  ScopedClock use(clock);
  std::atomic<bool> done{false};
  std::jthread sleeper([&] {
    Delay(100);
    done = true;
  });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_FALSE(done);
  clock.Advance(100);
  EXPECT_TRUE(Eventually([&] { return done.load(); }));
}

// A sleeper an Advance made due no longer counts as settled until it has
// woken and sleeps again: tests wait for that, not for a stretch of real time.
TEST(SyncClock, SettledCountsOnlySleepersTheClockHasNotReached) {
  ManualClock clock;
  ScopedClock use(clock);
  std::atomic<bool> proceed{false};
  std::atomic<int> rounds{0};
  std::jthread sleeper([&] {
    Delay(100);
    ++rounds;
    while (!proceed) std::this_thread::sleep_for(1ms);  // work that takes a while
    Delay(100);
    ++rounds;
  });
  ASSERT_TRUE(clock.AwaitSettled(1));
  clock.Advance(100);
  EXPECT_FALSE(clock.AwaitSettled(1, 50)) << "a due sleeper counted as settled";
  proceed = true;
  ASSERT_TRUE(clock.AwaitSettled(1));
  EXPECT_EQ(rounds, 1);
  clock.Advance(100);
  EXPECT_TRUE(Eventually([&] { return rounds == 2; }));
}

TEST(SyncClock, ScaledClockShrinksRealTime) {
  ScaledClock clock(50);
  ScopedClock use(clock);
  const auto start = std::chrono::steady_clock::now();
  const Millis before = Now();
  Delay(1000);
  const auto real = std::chrono::steady_clock::now() - start;
  EXPECT_GE(Now() - before, 1000);
  EXPECT_GE(real, 19ms);
  EXPECT_LT(real, 900ms);
}

TEST(SyncMutex, RecursiveOnOwnerTimedForOthers) {
  ManualClock clock;
  ScopedClock use(clock);
  RecursiveTimedMutex m;
  ASSERT_TRUE(m.TryLockFor(0));
  ASSERT_TRUE(m.TryLockFor(0)) << "the owner re-enters";
  EXPECT_TRUE(m.HeldByMe());
  std::atomic<int> other{-1};
  std::jthread t([&] {
    other = m.TryLockFor(200) ? 1 : 0;
    if (other == 1) m.unlock();
  });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(200);
  ASSERT_TRUE(Eventually([&] { return other != -1; }));
  EXPECT_EQ(other, 0);
  t.join();
  m.unlock();
  EXPECT_TRUE(m.HeldByMe()) << "one unlock per lock";
  other = -1;
  std::jthread t2([&] {
    other = m.TryLockFor(kForever) ? 1 : 0;
    m.unlock();
  });
  std::this_thread::sleep_for(10ms);
  m.unlock();
  ASSERT_TRUE(Eventually([&] { return other != -1; }));
  EXPECT_EQ(other, 1);
}

TEST(SyncWakeUp, WakesABlockedReaderAndReportsData) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  WakeUp wake;
  EXPECT_EQ(WaitReadable(p[0], &wake, 0), IoWait::kTimeout);
  std::atomic<int> r{-1};
  std::jthread reader([&] { r = static_cast<int>(WaitReadable(p[0], &wake, kForever)); });
  std::this_thread::sleep_for(10ms);
  wake.Signal();
  ASSERT_TRUE(Eventually([&] { return r != -1; }));
  EXPECT_EQ(r, static_cast<int>(IoWait::kWoken));
  wake.Clear();
  EXPECT_FALSE(wake.IsSignalled());
  ASSERT_EQ(write(p[1], "x", 1), 1);
  EXPECT_EQ(WaitReadable(p[0], &wake, kForever), IoWait::kReady);
  close(p[0]);
  close(p[1]);
}

TEST(SyncWakeUp, IoTimeoutFollowsTheClockInForce) {
  ManualClock clock;
  ScopedClock use(clock);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::atomic<int> r{-1};
  std::jthread reader([&] { r = static_cast<int>(WaitReadable(p[0], nullptr, 300)); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(r, -1) << "no time-out while the clock stands still";
  // The reader may take its deadline late on a loaded machine: keep moving the
  // clock until the wait ends, which it must do on clock time alone.
  for (int i = 0; i < 1000 && r == -1; ++i) {
    clock.Advance(300);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(r, -1);
  EXPECT_EQ(r, static_cast<int>(IoWait::kTimeout));
  close(p[0]);
  close(p[1]);
}

}  // namespace
}  // namespace qbx::plat
