#pragma once
// The program's worker threads. Stopping sets the stop signal and joins every
// worker without a time-out: each worker's waits are interruptible and its
// RP1210 calls do not block, so the join ends promptly. Only after it may the
// caller disconnect clients, destroy pages, free playback data or release the
// library.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/sync.h"

namespace qbx::diagnostics {

class WorkerSet {
 public:
  explicit WorkerSet(plat::Event& stop) : stop_(stop) {}
  ~WorkerSet() { stopAndJoin(); }
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  // Starts a worker; false when the thread could not be made.
  bool Start(const std::string& name, std::function<void()> body);
  // Sets the stop signal and joins every worker (no time-out). Called on the
  // GUI thread, which no worker ever waits for.
  void stopAndJoin();
  int Count() const;
  // Workers whose body has not returned yet.
  int Running() const { return running_.load(); }

  // Test seam: decides whether a worker of that name may start (the system
  // running out of threads cannot be provoked otherwise).
  void SetStartGate(std::function<bool(const std::string& name)> gate) { gate_ = std::move(gate); }

 private:
  plat::Event& stop_;
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::function<bool(const std::string&)> gate_;
  std::shared_ptr<std::atomic<int>> runningShared_ = std::make_shared<std::atomic<int>>(0);
  std::atomic<int>& running_ = *runningShared_;
};

}  // namespace qbx::diagnostics
