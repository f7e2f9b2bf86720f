#include "context_worker.h"

#include "qbx/platform/clock.h"

namespace qbx::rp1210 {

ContextWorker::~ContextWorker() {
  if (thread_.joinable()) Stop();
}

void ContextWorker::Start() {
  thread_ = std::thread([this] { Run(); });
}

void ContextWorker::Post(std::function<void()> job) {
  RankedLock lock(lock_);
  if (stop_) return;
  jobs_.push_back(std::move(job));
  wake_.notify_one();
}

void ContextWorker::Stop() {
  {
    RankedLock lock(lock_);
    stop_ = true;
    jobs_.clear();
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void ContextWorker::Run() {
  RankedLock lock(lock_);
  for (;;) {
    plat::CurrentClock().WaitUntil(wake_, lock.Native(), plat::kForever,
                                   [this] { return stop_ || !jobs_.empty(); });
    if (stop_) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Jobs call the driver: never under the context lock.
    lock.Unlock();
    try {
      job();
    } catch (...) {
      // A job that fails leaves its work undone; the worker goes on.
    }
    job = nullptr;
    lock.Lock();
  }
}

}  // namespace qbx::rp1210
