#include "qbx/serial/serial_sync.h"

#include <cstring>

namespace qbx::serial {

bool ClockGate::Lock() {
  std::unique_lock<std::mutex> lk(m_);
  cv_.wait(lk, [&] { return aborted_ || (!held_ && readyWaiters_ == 0); });
  if (aborted_) return false;
  held_ = true;
  return true;
}

ClockGate::Taken ClockGate::Acquire(plat::Millis timeout, const std::function<bool()>& ready,
                                    bool takeUnready) {
  std::unique_lock<std::mutex> lk(m_);
  bool counted = false;
  bool isReady = false;
  auto look = [&] {
    if (aborted_) return true;
    isReady = !ready || ready();
    // Counted while ready, so the unlimited waiter lets this one go first.
    if (isReady != counted) {
      readyWaiters_ += isReady ? 1 : -1;
      counted = isReady;
    }
    return !held_ && isReady;
  };
  const bool got = plat::CurrentClock().WaitUntil(cv_, lk, plat::DeadlineAfter(timeout), look);
  if (counted) --readyWaiters_;
  Taken taken = Taken::kNo;
  if (!aborted_) {
    if (got) {
      taken = Taken::kReady;
    } else if (takeUnready && !held_) {
      // The condition stayed false for the whole wait: the caller takes the
      // lock anyway and deals with what is in the way.
      isReady = !ready || ready();
      taken = isReady ? Taken::kReady : Taken::kUnready;
    }
  }
  if (taken != Taken::kNo) held_ = true;
  lk.unlock();
  // Whoever waited behind this one looks again.
  if (taken == Taken::kNo && counted) cv_.notify_all();
  return taken;
}

void ClockGate::Unlock() {
  {
    std::lock_guard<std::mutex> lk(m_);
    held_ = false;
  }
  cv_.notify_all();
}

void ClockGate::Notify() {
  {
    // Taken so a waiter between its look and its sleep cannot miss the change.
    std::lock_guard<std::mutex> lk(m_);
  }
  cv_.notify_all();
}

bool ClockGate::Wanted() {
  std::lock_guard<std::mutex> lk(m_);
  return readyWaiters_ > 0;
}

void ClockGate::Abort() {
  {
    std::lock_guard<std::mutex> lk(m_);
    aborted_ = true;
  }
  cv_.notify_all();
}

AsyncFrameQueue::AsyncFrameQueue() : slots_(kCapacity) {}

bool AsyncFrameQueue::Push(const driver::FrameRecord& frame, plat::Millis wait) {
  {
    std::unique_lock<std::mutex> lk(m_);
    const bool room = plat::CurrentClock().WaitUntil(cv_, lk, plat::DeadlineAfter(wait),
                                                     [&] { return closed_ || count_ < kCapacity; });
    if (!room || closed_) return false;
    std::memcpy(&slots_[(head_ + count_) % kCapacity], &frame, sizeof frame);
    ++count_;
  }
  cv_.notify_all();
  return true;
}

bool AsyncFrameQueue::Pop(driver::FrameRecord& out) {
  {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return closed_ || count_ > 0; });
    if (closed_) return false;
    std::memcpy(&out, &slots_[head_], sizeof out);
    head_ = (head_ + 1) % kCapacity;
    --count_;
  }
  cv_.notify_all();
  return true;
}

void AsyncFrameQueue::Close() {
  {
    std::lock_guard<std::mutex> lk(m_);
    closed_ = true;
    count_ = 0;
  }
  cv_.notify_all();
}

std::size_t AsyncFrameQueue::Size() const {
  std::lock_guard<std::mutex> lk(m_);
  return count_;
}

}  // namespace qbx::serial
