#pragma once
// The worker thread of a device context (its transmit thread). Besides the
// transmit queue it runs the jobs that driver callbacks hand over because a
// receive thread must not make them itself: anything that calls the driver.
// It waits on its context's lock and condition only, and is stopped by a flag
// and a join, never terminated: a job in a driver call ends within the
// driver's own time-out.
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "lock_rank.h"
#include "qbx/platform/clock.h"

namespace qbx::rp1210 {

class ContextWorker {
 public:
  explicit ContextWorker(RankedMutex& contextLock) : lock_(contextLock) {}
  ~ContextWorker();
  ContextWorker(const ContextWorker&) = delete;
  ContextWorker& operator=(const ContextWorker&) = delete;

  // The transmit queue's turn: called on the worker with the context lock
  // held through `lock` (it releases it around driver calls and has it again
  // on return); answers when it wants its next turn at the latest
  // (plat::kForever: when kicked).
  using Service = std::function<plat::Millis(RankedLock& lock)>;

  // Throws std::system_error when no thread can be started.
  void Start(Service service = nullptr);
  // Queues a job; from any thread, a driver callback included.
  void Post(std::function<void()> job);
  // Under the context lock: the service gets a turn soon.
  void Kick();
  // Under the context lock: the worker is asked to end.
  bool Stopping() const { return stop_; }
  // Asks the thread to end after the job it runs, drops those not started and
  // joins it. Never from the worker itself.
  void Stop();

 private:
  void Run();
  bool ServiceDue() const;

  RankedMutex& lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;   // lock_
  bool stop_ = false;                        // lock_
  Service service_;                          // set before the thread starts
  bool kicked_ = false;                      // lock_
  plat::Millis serviceAt_ = plat::kForever;  // lock_
  std::thread thread_;
};

}  // namespace qbx::rp1210
