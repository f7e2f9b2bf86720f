/*
 * Starts named worker threads and ends them together: a start adds to a list under the mutex, and
 * stopping raises the stop signal before it joins. A body has to watch that signal, or the join
 * never returns.
 */
#include "qbx/diagnostics/app/worker_set.h"

#include <system_error>

#include "qbx/apps/gui_wait.h"

namespace qbx::diagnostics {

bool WorkerSet::Start(const std::string& name, std::function<void()> body) {
  if (gate_ && !gate_(name)) return false;
  std::lock_guard<std::mutex> lk(mutex_);
  try {
    ++running_;
    threads_.emplace_back([running = runningShared_, body = std::move(body)] {
      body();
      --*running;
    });
  } catch (const std::system_error&) {
    --running_;
    return false;
  }
  return true;
}

void WorkerSet::stopAndJoin() {
  stop_.Set();
  std::vector<std::thread> threads;
  {
    // The list is taken under the lock but joined outside it, so a slow worker does not hold up
    // Start or Count.
    std::lock_guard<std::mutex> lk(mutex_);
    threads.swap(threads_);
  }
  // A box a worker raises now could not be shown: it is answered "unavailable".
  const apps::GuiBlockedScope blocked;
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

int WorkerSet::Count() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return static_cast<int>(threads_.size());
}

}  // namespace qbx::diagnostics
