#include "qbx/platform/sync.h"

#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace qbx::plat {

namespace {

// One mutex guards the state of every event, so a wait on several events sees
// them all at one moment without lock ordering between events.
std::mutex& EventsMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// Registers one condition variable with each event of a wait for its duration.
class EventWaiter {
 public:
  EventWaiter(Event* const* events, std::size_t count) : events_(events), count_(count) {
    for (std::size_t i = 0; i < count_; ++i) events_[i]->waiters_.push_back(&cv_);
  }
  ~EventWaiter() {
    for (std::size_t i = 0; i < count_; ++i) {
      auto& w = events_[i]->waiters_;
      auto it = std::find(w.begin(), w.end(), &cv_);
      if (it != w.end()) w.erase(it);
    }
  }
  EventWaiter(const EventWaiter&) = delete;
  EventWaiter& operator=(const EventWaiter&) = delete;
  std::condition_variable& Cv() { return cv_; }

  static bool Consume(Event* e) {
    if (e->reset_ == EventReset::kAuto) return e->set_.exchange(false);
    return e->set_.load();
  }
  static bool IsSetLocked(const Event* e) { return e->set_.load(); }

 private:
  Event* const* events_;
  std::size_t count_;
  std::condition_variable cv_;
};

Event::Event(EventReset reset, bool initiallySet) : reset_(reset), set_(initiallySet) {}

Event::~Event() = default;

void Event::Set() {
  // Set already: every waiter that could take it was woken by the Set that
  // set it (or looks under the mutex before it sleeps), so there is nobody to
  // wake. The exchange orders this setter's writes before whoever takes the
  // set next, as the mutex would.
  if (set_.exchange(true)) return;
  std::lock_guard<std::mutex> lk(EventsMutex());
  // Every waiter re-checks under the lock; an auto-reset event is consumed by the
  // first one to run, the others go back to waiting.
  for (auto* cv : waiters_) cv->notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lk(EventsMutex());
  set_.store(false);
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lk(EventsMutex());
  return set_.load();
}

bool Event::Wait(Millis timeout) {
  Event* self = this;
  return WaitForEvents(&self, 1, false, timeout) == 0;
}

int WaitForEvents(Event* const* events, std::size_t count, bool all, Millis timeout) {
  if (count == 0) return kWaitTimeout;
  const Millis deadline = DeadlineAfter(timeout);
  std::unique_lock<std::mutex> lk(EventsMutex());
  int result = kWaitTimeout;
  auto ready = [&]() {
    if (all) {
      for (std::size_t i = 0; i < count; ++i) {
        if (!EventWaiter::IsSetLocked(events[i])) return false;
      }
      for (std::size_t i = 0; i < count; ++i) EventWaiter::Consume(events[i]);
      result = 0;
      return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (EventWaiter::Consume(events[i])) {
        result = static_cast<int>(i);
        return true;
      }
    }
    return false;
  };
  if (ready()) return result;
  if (timeout == 0) return kWaitTimeout;
  EventWaiter waiter(events, count);
  CurrentClock().WaitUntil(waiter.Cv(), lk, deadline, ready);
  return result;
}

int WaitForEvents(std::initializer_list<Event*> events, bool all, Millis timeout) {
  std::vector<Event*> list(events);
  return WaitForEvents(list.data(), list.size(), all, timeout);
}

// --- RecursiveTimedMutex ---

void RecursiveTimedMutex::lock() {
  TryLockFor(kForever);
}

bool RecursiveTimedMutex::try_lock() {
  return TryLockFor(0);
}

bool RecursiveTimedMutex::TryLockFor(Millis timeout) {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lk(m_);
  if (depth_ > 0 && owner_ == me) {
    ++depth_;
    return true;
  }
  auto free = [this] { return depth_ == 0; };
  if (!free()) {
    if (timeout == 0) return false;
    if (!CurrentClock().WaitUntil(cv_, lk, DeadlineAfter(timeout), free)) return false;
  }
  owner_ = me;
  depth_ = 1;
  return true;
}

void RecursiveTimedMutex::unlock() {
  std::lock_guard<std::mutex> lk(m_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ == 0) {
    owner_ = std::thread::id{};
    cv_.notify_one();
  }
}

bool RecursiveTimedMutex::HeldByMe() const {
  std::lock_guard<std::mutex> lk(m_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

// --- WakeUp ---

WakeUp::WakeUp() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeUp::~WakeUp() {
  if (fd_ >= 0) close(fd_);
}

void WakeUp::Signal() {
  const std::uint64_t one = 1;
  ssize_t n;
  do {
    n = write(fd_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

void WakeUp::Clear() {
  std::uint64_t value;
  while (read(fd_, &value, sizeof value) > 0) {
  }
}

bool WakeUp::IsSignalled() const {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

namespace {

IoWait WaitFor(int fd, short events, const WakeUp* wake, Millis timeout) {
  const Millis deadline = DeadlineAfter(timeout);
  // A wait without end never looks at the clock: a port's pump may still wait
  // so while a test's clock goes away.
  const int slice = deadline == kForever ? -1 : CurrentClock().PollSliceMs();
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake ? wake->Fd() : -1, POLLIN, 0}};
    const Millis left = Remaining(deadline);
    int ms;
    if (left == kForever) {
      ms = -1;
    } else {
      ms = static_cast<int>(std::min<Millis>(left, 1 << 30));
      if (slice >= 0) ms = std::min(ms, slice);
    }
    const int n = poll(fds, wake ? 2 : 1, ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoWait::kError;
    }
    if (wake && (fds[1].revents & POLLIN)) return IoWait::kWoken;
    if (fds[0].revents & POLLNVAL) return IoWait::kError;
    if (fds[0].revents & (events | POLLHUP | POLLERR)) return IoWait::kReady;
    if (left != kForever && Remaining(deadline) == 0) return IoWait::kTimeout;
  }
}

}  // namespace

IoWait WaitReadable(int fd, const WakeUp* wake, Millis timeout) {
  return WaitFor(fd, POLLIN, wake, timeout);
}

IoWait WaitWritable(int fd, const WakeUp* wake, Millis timeout) {
  return WaitFor(fd, POLLOUT, wake, timeout);
}

// The kernel waits on the count's own 32 bits.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void ChangeCount::WaitWhile(std::uint32_t seen) {
  // Counted before the look, which the mover's Move orders against: either
  // this look sees the move, or the mover sees this waiter and wakes it (the
  // kernel looks at the count again before it sleeps).
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  if (value_.load(std::memory_order_seq_cst) == seen) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value_), FUTEX_WAIT_PRIVATE, seen,
              nullptr, nullptr, 0);
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
}

void ChangeCount::WakeAll() {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value_), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
}

}  // namespace qbx::plat
