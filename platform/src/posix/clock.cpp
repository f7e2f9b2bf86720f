/*
 * Supplies the time, delays and timed waits through a replaceable clock. The free functions go to
 * whichever clock gClock points at, and deadlines are absolute milliseconds on that clock, so a
 * deadline means nothing to another one. SystemClock follows the steady clock, ManualClock moves
 * when Advance is called, and ScaledClock runs a whole factor faster than real time.
 */
#include "qbx/platform/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qbx::plat {

namespace {

using SteadyClock = std::chrono::steady_clock;

Millis SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch())
      .count();
}

std::int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch())
      .count();
}

SystemClock gSystemClock;
std::atomic<Clock*> gClock{&gSystemClock};

}  // namespace

Clock& CurrentClock() { return *gClock.load(std::memory_order_acquire); }

// Null brings back the system clock. Only the pointer is kept, so the clock must outlive its use
// by any thread; release here pairs with acquire in CurrentClock, so a thread that sees the
// pointer also sees the finished object.
void SetClock(Clock* clock) { gClock.store(clock ? clock : &gSystemClock, std::memory_order_release); }

Millis Now() { return CurrentClock().Now(); }

void Delay(Millis ms) { CurrentClock().Delay(ms); }

Millis DeadlineAfter(Millis timeout) {
  if (timeout < 0) return kForever;
  return Now() + timeout;
}

Millis Remaining(Millis deadline) {
  // kForever is a marker, not a time, so it must not reach the subtraction.
  if (deadline == kForever) return kForever;
  return std::max<Millis>(0, deadline - Now());
}

// Wraps after 2^32 ms, about 49.7 days. Unsigned differences still work across the wrap: 5 -
// 4294967290 is 11.
std::uint32_t TickCount() { return static_cast<std::uint32_t>(Now()); }

// --- SystemClock ---

Millis SystemClock::Now() { return SteadyMs(); }

void SystemClock::Delay(Millis ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool SystemClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                            Millis deadline, const std::function<bool()>& pred) {
  if (deadline == kForever) {
    cv.wait(lk, pred);
    return true;
  }
  // The deadline converts directly because Now counts from the steady clock's epoch. On timeout
  // the result is a last check of pred.
  return cv.wait_until(lk, SteadyClock::time_point(std::chrono::milliseconds(deadline)), pred);
}

// --- ManualClock ---

Millis ManualClock::Now() { return now_.load(); }

// Registers one timed sleeper for as long as it lives. Equal deadlines have entries of their own
// in the multiset, and erasing by iterator removes just this one. WaitUntil creates it with the
// caller's lock held, so code holding deadlinesMutex_ must not take that lock.
class ManualClock::Mark {
 public:
  Mark(ManualClock& clock, Millis deadline) : clock_(clock) {
    std::lock_guard<std::mutex> lock(clock_.deadlinesMutex_);
    at_ = clock_.deadlines_.insert(deadline);
    ++clock_.sleepers_;
  }
  ~Mark() {
    std::lock_guard<std::mutex> lock(clock_.deadlinesMutex_);
    --clock_.sleepers_;
    clock_.deadlines_.erase(at_);
  }
  Mark(const Mark&) = delete;
  Mark& operator=(const Mark&) = delete;

 private:
  ManualClock& clock_;
  std::multiset<Millis>::iterator at_;
};

void ManualClock::Delay(Millis ms) {
  const Millis target = now_.load() + std::max<Millis>(ms, 0);
  Mark mark(*this, target);
  while (now_.load() < target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool ManualClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                            Millis deadline, const std::function<bool()>& pred) {
  // This wait makes no Mark, so AwaitSleepers and AwaitSettled do not count it.
  if (deadline == kForever) {
    cv.wait(lk, pred);
    return true;
  }
  Mark mark(*this, deadline);
  while (!pred()) {
    if (now_.load() >= deadline) return false;
    // Advance notifies nobody, so the wait wakes each real millisecond to look at the time again.
    cv.wait_for(lk, std::chrono::milliseconds(1));
  }
  return true;
}

void ManualClock::Advance(Millis ms) { now_ += ms; }

int ManualClock::Sleepers() const { return sleepers_.load(); }

bool ManualClock::AwaitSleepers(int n, int realTimeoutMs) const {
  // Timed in real time, since the manual clock may be standing still.
  const Millis end = SteadyMs() + realTimeoutMs;
  while (sleepers_.load() < n) {
    if (SteadyMs() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool ManualClock::AwaitSettled(int n, int realTimeoutMs) const {
  const Millis end = SteadyMs() + realTimeoutMs;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(deadlinesMutex_);
      // Counts deadlines strictly after now: at 100, with 100, 150 and 200 registered, the result
      // is 2. A sleeper that is due but has not woken yet is left out, though sleepers_ still
      // includes it.
      const auto ahead = std::distance(deadlines_.upper_bound(now_.load()), deadlines_.end());
      if (ahead >= n) return true;
    }
    if (SteadyMs() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// --- ScaledClock ---

ScaledClock::ScaledClock(int factor) : factor_(std::max(factor, 1)), origin_(SteadyMs()) {}

// Scaled from microseconds, so clock time advances in steps of about one
// millisecond rather than `factor` milliseconds.
Millis ScaledClock::Now() { return origin_ + (SteadyUs() - origin_ * 1000) * factor_ / 1000; }

void ScaledClock::Delay(Millis ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / factor_));
}

bool ScaledClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                            Millis deadline, const std::function<bool()>& pred) {
  if (deadline == kForever) {
    cv.wait(lk, pred);
    return true;
  }
  // The inverse of Now: with origin 1000 and factor 10, deadline 6000 falls at real time 1500.
  const auto realDeadline = SteadyClock::time_point(std::chrono::milliseconds(origin_)) +
                            std::chrono::microseconds((deadline - origin_) * 1000 / factor_);
  return cv.wait_until(lk, realDeadline, pred);
}

}  // namespace qbx::plat
