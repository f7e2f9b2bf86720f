#pragma once
// Events, waits on several events, the recursive timed mutex and the wake-up
// descriptor that lets a closer stop a thread blocked in I/O. There is no thread
// suspension or termination: every worker stops cooperatively and is joined.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <mutex>
#include <thread>

#include "qbx/platform/clock.h"

namespace qbx::plat {

enum class EventReset { kAuto, kManual };

// A kernel-style event. Auto reset: Set wakes one waiter and the event falls
// back to unset as that waiter returns. Manual reset: Set wakes every waiter and
// the event stays set until Reset.
class Event {
 public:
  explicit Event(EventReset reset = EventReset::kAuto, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when set (and, for an auto-reset event, consumed); false on time-out.
  bool Wait(Millis timeout = kForever);
  // Looks without consuming.
  bool IsSet() const;

 private:
  friend class EventWaiter;
  EventReset reset_;
  // Changed only by exchanges (or under the events' mutex), so a Set that
  // finds it set already has nothing to wake and can skip the mutex, and a
  // waiter that takes the set sees what the setter wrote before it.
  std::atomic<bool> set_;
  std::list<std::condition_variable*> waiters_;
};

// Result of WaitForEvents: the index of the event that ended the wait (0 for
// wait-all), or kWaitTimeout.
inline constexpr int kWaitTimeout = -1;

// Waits for any (all=false) or all (all=true) of the events. Wait-any returns the
// lowest index among the set events and consumes that one if it resets itself;
// wait-all returns once every event is set at the same moment and consumes the
// auto-reset ones together.
int WaitForEvents(Event* const* events, std::size_t count, bool all, Millis timeout);
int WaitForEvents(std::initializer_list<Event*> events, bool all, Millis timeout);

// A count that threads wait on to move, for waits whose condition lives under
// a mutex of the caller's: the waiter reads the count under its mutex,
// releases it and waits while the count is what it read; whoever changes the
// condition moves the count afterwards. Unlike a condition variable's, the
// wait takes the mutex back as an ordinary lock: a condition variable marks it
// contended, so that the next release always enters the kernel.
class ChangeCount {
 public:
  std::uint32_t Load() const { return value_.load(std::memory_order_seq_cst); }
  // Blocks while the count is seen; may return without a move (a signal).
  void WaitWhile(std::uint32_t seen);
  // Moves the count and wakes every waiter, entering the kernel only when
  // there is one.
  void Move() {
    value_.fetch_add(1, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) > 0) WakeAll();
  }

 private:
  void WakeAll();
  std::atomic<std::uint32_t> value_{0};
  std::atomic<int> waiters_{0};
};

// A recursive mutex whose lock can time out on the clock in force: the driver
// core's state mutex, waited on with a time-out and re-entered by callbacks on
// the owning thread.
class RecursiveTimedMutex {
 public:
  RecursiveTimedMutex() = default;
  RecursiveTimedMutex(const RecursiveTimedMutex&) = delete;
  RecursiveTimedMutex& operator=(const RecursiveTimedMutex&) = delete;

  void lock();
  bool try_lock();
  bool TryLockFor(Millis timeout);
  void unlock();
  // True when the calling thread holds it.
  bool HeldByMe() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::thread::id owner_{};
  int depth_ = 0;
};

// A descriptor that a closer signals to wake a thread blocked on I/O
// (eventfd; readable while signalled).
class WakeUp {
 public:
  WakeUp();
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  void Signal();
  void Clear();
  bool IsSignalled() const;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

enum class IoWait { kReady, kWoken, kTimeout, kError };

// Waits until fd is readable (or writable), the wake-up is signalled, or the
// time-out ends on the clock in force. A signalled wake-up wins over readiness.
IoWait WaitReadable(int fd, const WakeUp* wake, Millis timeout);
IoWait WaitWritable(int fd, const WakeUp* wake, Millis timeout);

}  // namespace qbx::plat
