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

namespace qbx::rp1210 {

class ContextWorker {
 public:
  explicit ContextWorker(RankedMutex& contextLock) : lock_(contextLock) {}
  ~ContextWorker();
  ContextWorker(const ContextWorker&) = delete;
  ContextWorker& operator=(const ContextWorker&) = delete;

  // Throws std::system_error when no thread can be started.
  void Start();
  // Queues a job; from any thread, a driver callback included.
  void Post(std::function<void()> job);
  // Asks the thread to end after the job it runs, drops those not started and
  // joins it. Never from the worker itself.
  void Stop();

 private:
  void Run();

  RankedMutex& lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // lock_
  bool stop_ = false;                       // lock_
  std::thread thread_;
};

}  // namespace qbx::rp1210
