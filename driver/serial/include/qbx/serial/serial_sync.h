#pragma once
// The two hand-overs the serial transports need beyond the standard library:
// a lock taken with a bounded wait on the platform clock, and the bounded
// queue of frames sent without an acknowledgement wait.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "qbx/driver/driver_records.h"
#include "qbx/platform/clock.h"

namespace qbx::serial {

// A plain (non-recursive) lock whose waits run on the platform clock. A timed
// waiter can also ask for a condition to hold when it gets the lock (the
// transmit slot being free), and it goes before an unlimited one: a thread
// that takes the lock again and again (the handshake's cycles) cannot starve a
// sender or a reset whose wait is bounded. A closer can make every waiter give
// up.
class ClockGate {
 public:
  // Takes the lock without a limit, after every timed waiter that could take
  // it; false only once Abort() was called.
  bool Lock();
  // Takes the lock within `timeout` and once `ready` (looked at under the
  // gate's own mutex) holds too; false on time-out or Abort().
  bool LockWithin(plat::Millis timeout, const std::function<bool()>& ready = {}) {
    return Acquire(timeout, ready, false) == Taken::kReady;
  }
  // As LockWithin, but once `timeout` has passed the lock is taken if it is
  // free even though `ready` does not hold: kUnready then.
  enum class Taken { kNo, kReady, kUnready };
  Taken LockWithinOrUnready(plat::Millis timeout, const std::function<bool()>& ready) {
    return Acquire(timeout, ready, true);
  }
  void Unlock();
  // Wakes waiters after a change of what their `ready` looks at.
  void Notify();
  // Every waiter, and every later one, gives up. The holder keeps the lock.
  void Abort();
  // A timed waiter whose condition holds is waiting: the holder should let go
  // as soon as it can.
  bool Wanted();

 private:
  Taken Acquire(plat::Millis timeout, const std::function<bool()>& ready, bool takeUnready);

  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  bool aborted_ = false;
  // Timed waiters whose condition held when they last looked.
  int readyWaiters_ = 0;
};

// Frames handed over for the asynchronous-transmit thread, first in first out.
// A full queue makes the sender wait a bounded time; a frame is never
// overwritten.
class AsyncFrameQueue {
 public:
  static constexpr std::size_t kCapacity = 16;

  AsyncFrameQueue();
  // Copies the frame in, waiting up to `wait` for room; false when the queue
  // stayed full or is closed.
  bool Push(const driver::FrameRecord& frame, plat::Millis wait);
  // The oldest frame, waiting without limit; false once closed.
  bool Pop(driver::FrameRecord& out);
  // Refuses every later Push and ends every Pop; frames still queued are dropped.
  void Close();
  std::size_t Size() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<driver::FrameRecord> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool closed_ = false;
};

}  // namespace qbx::serial
