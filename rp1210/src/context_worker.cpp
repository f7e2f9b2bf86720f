#include "context_worker.h"

#include "qbx/platform/clock.h"

namespace qbx::rp1210 {

ContextWorker::~ContextWorker() {
  if (thread_.joinable()) Stop();
}

void ContextWorker::Start(Service service) {
  service_ = std::move(service);
  thread_ = std::thread([this] { Run(); });
}

void ContextWorker::Kick() {
  kicked_ = true;
  wake_.notify_one();
}

bool ContextWorker::ServiceDue() const {
  return service_ && (kicked_ || (serviceAt_ != plat::kForever && plat::Now() >= serviceAt_));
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
    plat::CurrentClock().WaitUntil(wake_, lock.Native(), service_ ? serviceAt_ : plat::kForever,
                                   [this] { return stop_ || !jobs_.empty() || ServiceDue(); });
    if (stop_) return;
    if (ServiceDue()) {
      kicked_ = false;
      serviceAt_ = plat::kForever;
      serviceAt_ = service_(lock);
      // Jobs and the queue take turns: a busy queue never starves a job.
      if (stop_ || jobs_.empty()) continue;
    }
    if (jobs_.empty()) continue;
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
