#pragma once
// The two roles of a link's receive side, shared by its two receive threads.
//
// The thread that holds the read role reads the IN pipe into the ring and then,
// when no thread is dispatching, decodes what the ring holds itself: a frame
// crosses one thread on its way to the callbacks, as on the serial links, and
// costs one wake-up less than a hand-off to a dispatcher would.
//
// The other thread stands by. When one dispatch has held the reading thread
// for a whole take-over period (a callback that takes its time), the standby
// takes the read role over, so the adapter's data keeps flowing into the ring
// while the callback runs; the held thread stands by once its dispatch ends.
// A standby that saw no dispatch for a whole period sleeps until one starts,
// so an idle link has no timer running.
//
// Only one thread reads and only one dispatches at any time, and every change
// of role goes through the mutex, so the ring keeps one producer and one
// consumer and callbacks keep their order.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "qbx/platform/clock.h"

namespace qbx::usb {

// How long one dispatch may hold the reading thread before the standby reads
// (the standby looks once a period while the link is busy, and takes over at
// the second look at one dispatch): the adapter's buffer holds far more than
// two periods of a saturated bus.
inline constexpr plat::Millis kReadTakeOverAfter = 50;

class ReceiveRoles {
 public:
  explicit ReceiveRoles(plat::Millis takeOverAfter = kReadTakeOverAfter)
      : takeOverAfter_(takeOverAfter) {}

  // Thread ids are 0 and 1; thread 0 reads first.
  bool Reads(int self);
  // The dispatch role, when no thread has it (wakes a standby that sleeps).
  bool TryStartDispatch();
  // Gives the dispatch role back.
  void EndDispatch();
  // Returns once self holds the read role, or stop is set.
  void StandBy(int self, const std::atomic<bool>& stop);
  // Ends a standby's wait (after its stop flag was set).
  void WakeStandBy();

  // Times a standby took the read role over.
  std::uint64_t TakeOvers() const { return takeOvers_.load(std::memory_order_relaxed); }

 private:
  const plat::Millis takeOverAfter_;
  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<int> reader_{0};  // changed under the mutex only
  bool dispatching_ = false;
  std::uint64_t dispatches_ = 0;
  bool parked_ = false;
  std::atomic<std::uint64_t> takeOvers_{0};
};

}  // namespace qbx::usb
