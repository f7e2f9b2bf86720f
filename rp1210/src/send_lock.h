#pragma once
// A client's send lock: one send (or rebuild) of the client at a time. Its
// waits are the callers' choice (250 ms for a send, 1000 ms for a rebuild), so
// it is a timed lock: a held flag under a leaf mutex, waited for through the
// platform clock. It ranks as the send lock in the hierarchy while held.
#include <condition_variable>
#include <mutex>

#include "lock_rank.h"
#include "qbx/platform/clock.h"

namespace qbx::rp1210 {

class SendLock {
 public:
  SendLock() = default;
  SendLock(const SendLock&) = delete;
  SendLock& operator=(const SendLock&) = delete;

  // True when taken within ms of the platform clock.
  bool TryLockFor(plat::Millis ms) {
    lockrank::BeforeLock(LockRank::kSend, "send");
    {
      std::unique_lock<std::mutex> lock(m_);
      if (!plat::CurrentClock().WaitUntil(freed_, lock, plat::DeadlineAfter(ms),
                                          [this] { return !held_; })) {
        return false;
      }
      held_ = true;
    }
    lockrank::AfterLock(LockRank::kSend);
    return true;
  }
  void Unlock() {
    {
      std::lock_guard<std::mutex> lock(m_);
      held_ = false;
    }
    freed_.notify_one();
    lockrank::AfterUnlock(LockRank::kSend);
  }

 private:
  std::mutex m_;  // a leaf: nothing is taken while it is held
  std::condition_variable freed_;
  bool held_ = false;
};

// Holds a SendLock taken by TryLockFor for a scope.
class SendLockHold {
 public:
  SendLockHold(SendLock& lock, plat::Millis ms) : lock_(lock), held_(lock.TryLockFor(ms)) {}
  ~SendLockHold() {
    if (held_) lock_.Unlock();
  }
  SendLockHold(const SendLockHold&) = delete;
  SendLockHold& operator=(const SendLockHold&) = delete;
  explicit operator bool() const { return held_; }
  void Release() {
    if (held_) lock_.Unlock();
    held_ = false;
  }

 private:
  SendLock& lock_;
  bool held_;
};

}  // namespace qbx::rp1210
