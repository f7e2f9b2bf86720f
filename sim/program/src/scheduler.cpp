/*
 * Runs delayed work on one thread of its own, the earliest due first, so two pieces of work never
 * overlap. After only queues; Run takes the work out of due_ and executes it. Clear drops what has
 * not begun, and AwaitIdle also waits for what is running, so a full stop is Clear followed by
 * AwaitIdle.
 */
#include "qbx/sim/scheduler.h"

namespace qbx::sim {

Scheduler::Scheduler() : thread_([this] { Run(); }) {}

Scheduler::~Scheduler() {
  {
    std::lock_guard<std::mutex> lk(m_);
    stop_ = true;
    due_.clear();
  }
  cv_.notify_all();
  thread_.join();
}

void Scheduler::After(plat::Millis delay, std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lk(m_);
    due_.emplace(plat::Now() + (delay > 0 ? delay : 0), std::move(work));
  }
  cv_.notify_all();
}

void Scheduler::Clear() {
  std::lock_guard<std::mutex> lk(m_);
  due_.clear();
}

void Scheduler::AwaitIdle() {
  std::unique_lock<std::mutex> lk(m_);
  cv_.wait(lk, [&] { return stop_ || (due_.empty() && !running_); });
}

void Scheduler::Run() {
  std::unique_lock<std::mutex> lk(m_);
  while (!stop_) {
    if (due_.empty()) {
      cv_.wait(lk, [&] { return stop_ || !due_.empty(); });
      continue;
    }
    const plat::Millis next = due_.begin()->first;
    if (plat::Now() < next) {
      // Woken early by new work or the stop; the loop looks again.
      plat::CurrentClock().WaitUntil(
          cv_, lk, next, [&] { return stop_ || due_.empty() || due_.begin()->first < next; });
      continue;
    }
    auto work = std::move(due_.begin()->second);
    due_.erase(due_.begin());
    running_ = true;
    // Unlocked so that the work may itself call After or Clear. It must not call AwaitIdle, which
    // waits for running_ to fall.
    lk.unlock();
    work();
    lk.lock();
    running_ = false;
    cv_.notify_all();
  }
}

}  // namespace qbx::sim
