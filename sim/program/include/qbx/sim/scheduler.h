#pragma once
// Work to run later on a thread of its own, timed on the platform clock: the
// simulator program's device removals and re-arrivals, which must not run on
// the devices' own threads.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "qbx/platform/clock.h"

namespace qbx::sim {

class Scheduler {
 public:
  Scheduler();
  // Drops what is still due and joins the thread.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs work after delay ms (in order of due time, then of scheduling).
  void After(plat::Millis delay, std::function<void()> work);
  // Drops everything not yet started.
  void Clear();
  // Blocks until nothing is due or running.
  void AwaitIdle();

 private:
  void Run();

  std::mutex m_;
  std::condition_variable cv_;
  std::multimap<plat::Millis, std::function<void()>> due_;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qbx::sim
