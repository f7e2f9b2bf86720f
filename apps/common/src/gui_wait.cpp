/*
 * Lets a thread wait for an answer without hanging while the GUI thread is blocked. One mutex and
 * one condition variable serve the blocked count and all answers; Set and a new GuiBlockedScope
 * both wake the waiters.
 */
#include "qbx/apps/gui_wait.h"

#include <condition_variable>
#include <mutex>

namespace qbx::apps {

namespace {

// One lock and condition for every pending answer: boxes are few.
std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}
std::condition_variable& Changed() {
  static std::condition_variable cv;
  return cv;
}
// A count, not a flag, so that nested scopes stay blocked until the last one ends.
int blockedCount = 0;  // guarded by Mutex()

}  // namespace

GuiBlockedScope::GuiBlockedScope() {
  {
    std::lock_guard<std::mutex> lk(Mutex());
    ++blockedCount;
  }
  Changed().notify_all();
}

GuiBlockedScope::~GuiBlockedScope() {
  std::lock_guard<std::mutex> lk(Mutex());
  --blockedCount;
}

bool GuiBlocked() {
  std::lock_guard<std::mutex> lk(Mutex());
  return blockedCount > 0;
}

void CrossThreadAnswer::Set(int answer) {
  {
    std::lock_guard<std::mutex> lk(Mutex());
    if (answer_) return;
    answer_ = answer;
  }
  Changed().notify_all();
}

bool CrossThreadAnswer::Answered() const {
  std::lock_guard<std::mutex> lk(Mutex());
  return answer_.has_value();
}

int CrossThreadAnswer::Wait(plat::Millis deadline, int onTimeout, int ifBlocked) {
  std::unique_lock<std::mutex> lk(Mutex());
  const bool done = plat::CurrentClock().WaitUntil(
      Changed(), lk, deadline, [&] { return answer_.has_value() || blockedCount > 0; });
  // A real answer wins over a block or a time-out. The fallbacks below are stored as well, so a
  // late Set is ignored.
  if (answer_) return *answer_;
  if (!done) {
    answer_ = onTimeout;
    return onTimeout;
  }
  answer_ = ifBlocked;
  return ifBlocked;
}

}  // namespace qbx::apps
