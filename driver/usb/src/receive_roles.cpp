#include "qbx/usb/receive_roles.h"

#include <chrono>

namespace qbx::usb {

bool ReceiveRoles::Reads(int self) {
  // The role moves only from a thread that is dispatching, and that thread
  // ends its dispatch under the mutex after the move: it sees the move here.
  return reader_.load(std::memory_order_acquire) == self;
}

bool ReceiveRoles::TryStartDispatch() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lk(m_);
    if (dispatching_) return false;
    dispatching_ = true;
    ++dispatches_;
    wake = parked_;
    parked_ = false;
  }
  // Only the first dispatch after a quiet spell wakes the standby.
  if (wake) cv_.notify_one();
  return true;
}

void ReceiveRoles::EndDispatch() {
  std::lock_guard<std::mutex> lk(m_);
  dispatching_ = false;
}

void ReceiveRoles::StandBy(int self, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lk(m_);
  bool looked = false;
  std::uint64_t seen = 0;
  while (reader_.load(std::memory_order_relaxed) != self && !stop.load()) {
    if (looked && dispatches_ == seen) {
      if (dispatching_) {
        // The same dispatch as a period ago still holds the reading thread.
        reader_.store(self, std::memory_order_release);
        takeOvers_.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      parked_ = true;
      cv_.wait(lk, [&] { return !parked_ || stop.load(); });
      looked = false;
      continue;
    }
    seen = dispatches_;
    looked = true;
    // Real time, not the platform's clock: the look guards against a callback
    // that holds the reading thread in real time, and under a test clock that
    // stands still a standby must neither stop looking nor count as a sleeper
    // of that clock. Tests shorten the period through the constructor.
    cv_.wait_for(lk, std::chrono::milliseconds(takeOverAfter_));
  }
}

void ReceiveRoles::WakeStandBy() {
  {
    std::lock_guard<std::mutex> lk(m_);
    parked_ = false;
  }
  cv_.notify_all();
}

}  // namespace qbx::usb
