#pragma once
// The one clock behind every sleep, busy wait and time-out of the system.
// Tests replace it: a ManualClock moves only when told, a ScaledClock runs a
// chosen number of times faster than real time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

namespace qbx::plat {

// Milliseconds on a monotonic scale.
using Millis = std::int64_t;
// A time-out that never ends.
inline constexpr Millis kForever = -1;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds.
  virtual Millis Now() = 0;
  // Sleeps for ms of this clock's time.
  virtual void Delay(Millis ms) = 0;
  // Waits on cv (whose mutex lk holds) until pred() is true or this clock
  // reaches deadline (kForever: no deadline). Returns pred().
  virtual bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                         Millis deadline, const std::function<bool()>& pred) = 0;
  // How long a blocking poll on a descriptor may sleep in real milliseconds
  // before it must look at this clock again (-1: as long as the time-out).
  virtual int PollSliceMs() const = 0;
};

// The clock in force; the real one unless a test installed another.
Clock& CurrentClock();
// Installs a clock (nullptr: the real one again). Install before threads start
// using it and restore after they stopped.
void SetClock(Clock* clock);

// Shortcuts through the clock in force.
Millis Now();
void Delay(Millis ms);
// Deadline for a time-out measured from now (kForever stays kForever).
Millis DeadlineAfter(Millis timeout);
// Milliseconds left until deadline, 0 when passed, kForever for kForever.
Millis Remaining(Millis deadline);

// Real time.
class SystemClock final : public Clock {
 public:
  Millis Now() override;
  void Delay(Millis ms) override;
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, Millis deadline,
                 const std::function<bool()>& pred) override;
  int PollSliceMs() const override { return -1; }
};

// Test clock whose time moves only by Advance(). Sleepers and waiters look at it
// every millisecond of real time, so Advance needs no bookkeeping of who waits.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Millis start = 1000) : now_(start) {}
  Millis Now() override;
  void Delay(Millis ms) override;
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, Millis deadline,
                 const std::function<bool()>& pred) override;
  int PollSliceMs() const override { return 1; }

  void Advance(Millis ms);
  // Number of threads now sleeping or waiting with a deadline on this clock.
  int Sleepers() const;
  // Blocks (real time, up to realTimeoutMs) until at least n threads sleep or
  // wait with a deadline; true when they do.
  bool AwaitSleepers(int n, int realTimeoutMs = 5000) const;
  // Blocks (real time, up to realTimeoutMs) until at least n threads sleep or
  // wait with a deadline the clock has not reached: after an Advance, a
  // sleeper it woke counts again only once it has done what the new time
  // allows and sleeps anew. True when they do.
  bool AwaitSettled(int n, int realTimeoutMs = 5000) const;

 private:
  // Counts a thread as sleeping until `deadline` for its scope.
  class Mark;
  std::atomic<Millis> now_;
  std::atomic<int> sleepers_{0};
  mutable std::mutex deadlinesMutex_;
  std::multiset<Millis> deadlines_;
};

// Test clock running `factor` times faster than real time: protocol time-outs
// keep their values and their order but pass in a fraction of the time.
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(int factor);
  Millis Now() override;
  void Delay(Millis ms) override;
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, Millis deadline,
                 const std::function<bool()>& pred) override;
  int PollSliceMs() const override { return 1; }

 private:
  int factor_;
  Millis origin_;
};

// Installs a clock for a scope and restores the real one after.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) { SetClock(&clock); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

// Milliseconds since an arbitrary start, wrapping at 2^32, as the tick count does.
std::uint32_t TickCount();

}  // namespace qbx::plat
