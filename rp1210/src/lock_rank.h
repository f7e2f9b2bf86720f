#pragma once
// The RP1210 library's one lock hierarchy, and a checker that enforces it.
//
// A thread takes locks in strictly increasing rank only: two locks of one rank
// (two contexts, two clients) are never held together. Two more rules guard
// the driver's receive thread, which decodes the acknowledgements that every
// acknowledged driver call waits for:
//  - a driver call is made holding no lock ranked above the adapter lock: a
//    callback may need any of those, and would then stall the decoder until
//    the call timed out;
//  - a driver callback (DriverCallbackScope) takes no lock ranked at or below
//    the adapter lock and makes no driver call at all: it hands such work to
//    the context's worker.
// Builds with QBX_RP1210_LOCK_RANKS set (all but Release) check every lock
// and every driver call, and abort with a message on the first violation.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace qbx::rp1210 {

enum class LockRank : int {
  kCommand = 5,        // per client: one command of the client at a time
  kSend = 10,          // per client: one send or rebuild of the client at a time
  kContextList = 20,   // the list of open device contexts
  kSelectorGate = 30,  // shared by calls into the selector, exclusive to change its tables
  kAdapter = 40,       // per open adapter: one driver call at a time
  kClaimList = 50,     // the list of claim objects
  kClaimObject = 60,   // one claim object's entries
  kContext = 70,       // one context's transmit queue, mailbox lists and worker jobs
  kClientTable = 80,   // slots, client states and their pin counts
  kFilter = 90,        // one client's filters
  kReceive = 100,      // one client's ring
  kContextPins = 110,  // the registry that pins contexts for callbacks (leaf)
};

namespace lockrank {

// True when this build checks.
bool Enabled();
// Before a call into the selector that the adapter may have to acknowledge.
void BeforeDriverCall(const char* entry);

#if defined(QBX_RP1210_LOCK_RANKS) && QBX_RP1210_LOCK_RANKS

// Locks a thread holds, in the order taken. A handful at most: the deepest
// path is command, send, context list, gate, adapter.
inline constexpr int kMaxHeld = 16;

// Every lock is taken above the highest one held, so the ranks held are
// strictly increasing: the highest is the last, and a release finds its rank
// at or near the end. Ranks alone are kept (each rank has one kind of lock,
// whose name a failure looks up).
struct Held {
  std::uint8_t ranks[kMaxHeld];
  std::uint8_t count;
  std::uint8_t callbackDepth;
};

// Every lock of the library passes here, inline: initial-exec, so a thread
// finds its entry with one load instead of a look-up through the loader (a
// few bytes of the static TLS space the loader keeps for libraries opened
// later), and constant-initialized, so no initialization call either.
extern thread_local constinit Held tHeld __attribute__((tls_model("initial-exec")));

// The checks' verdicts; they abort.
[[noreturn]] void FailBeforeLock(int rank, const char* name);
// A release of a lock that is not the last one taken.
void DropHeld(std::uint8_t rank);

// Before and after taking a lock of that rank.
inline void BeforeLock(LockRank rank, const char* name) {
  const int r = static_cast<int>(rank);
  const Held& held = tHeld;
  const int highest = held.count > 0 ? held.ranks[held.count - 1] : 0;
  if ((held.callbackDepth > 0 && r <= static_cast<int>(LockRank::kAdapter)) || highest >= r ||
      held.count == kMaxHeld) {
    FailBeforeLock(r, name);
  }
}
inline void AfterLock(LockRank rank) {
  Held& held = tHeld;
  held.ranks[held.count++] = static_cast<std::uint8_t>(rank);
}
inline void AfterUnlock(LockRank rank) {
  // Locks may be released out of order; drop the entry of that rank.
  Held& held = tHeld;
  const auto r = static_cast<std::uint8_t>(rank);
  if (held.count > 0 && held.ranks[held.count - 1] == r) {
    --held.count;
    return;
  }
  DropHeld(r);
}

// Marks the calling thread as running a driver callback for its lifetime.
class DriverCallbackScope {
 public:
  DriverCallbackScope() { ++tHeld.callbackDepth; }
  ~DriverCallbackScope() { --tHeld.callbackDepth; }
  DriverCallbackScope(const DriverCallbackScope&) = delete;
  DriverCallbackScope& operator=(const DriverCallbackScope&) = delete;
};

#else

inline void BeforeLock(LockRank, const char*) {}
inline void AfterLock(LockRank) {}
inline void AfterUnlock(LockRank) {}

class DriverCallbackScope {
 public:
  // User-provided: a scope is a variable no compiler calls unused.
  DriverCallbackScope() {}
  DriverCallbackScope(const DriverCallbackScope&) = delete;
  DriverCallbackScope& operator=(const DriverCallbackScope&) = delete;
};

#endif

}  // namespace lockrank

// A mutex with its place in the hierarchy.
class RankedMutex {
 public:
  RankedMutex(LockRank rank, const char* name) : rank_(rank), name_(name) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  void lock() {
    lockrank::BeforeLock(rank_, name_);
    m_.lock();
    lockrank::AfterLock(rank_);
  }
  void unlock() {
    // Nothing of the mutex is touched once it is released: its owner may
    // free it the moment it is.
    const LockRank rank = rank_;
    m_.unlock();
    lockrank::AfterUnlock(rank);
  }
  // For condition waits through the platform clock (see RankedLock::Native).
  std::mutex& Native() { return m_; }
  LockRank Rank() const { return rank_; }
  const char* Name() const { return name_; }

 private:
  std::mutex m_;
  LockRank rank_;
  const char* name_;
};

// A ranked mutex that serves its waiters in the order they came. The adapter
// line's lock is one: a worker that sends message after message to a dead
// adapter (each call waiting out the driver's attempts) would otherwise take
// it again at once, and the heartbeat's timer question, which is what tells
// the client its adapter is gone, could wait behind any number of them.
class RankedFifoMutex {
 public:
  RankedFifoMutex(LockRank rank, const char* name) : rank_(rank), name_(name) {}
  RankedFifoMutex(const RankedFifoMutex&) = delete;
  RankedFifoMutex& operator=(const RankedFifoMutex&) = delete;

  void lock() {
    lockrank::BeforeLock(rank_, name_);
    std::unique_lock<std::mutex> lk(m_);
    const std::uint64_t ticket = next_++;
    turn_.wait(lk, [&] { return serving_ == ticket; });
    lockrank::AfterLock(rank_);
  }
  void unlock() {
    // As with RankedMutex: nothing of this object is touched once the next
    // owner can have it.
    const LockRank rank = rank_;
    {
      std::lock_guard<std::mutex> lk(m_);
      ++serving_;
      turn_.notify_all();
    }
    lockrank::AfterUnlock(rank);
  }

 private:
  std::mutex m_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
  LockRank rank_;
  const char* name_;
};

// Holds a RankedMutex. Every read takes one, so the common use (construct,
// destroy) works the mutex directly with a flag of its own, inline. Native()
// lends the lock as a std::unique_lock to a condition wait or to a caller that
// lets go of it for a while (the rank stays recorded meanwhile: the thread is
// blocked and takes nothing else); from then on that unique_lock says whether
// the lock is held. Forced inline: left to itself the compiler calls it.
class RankedLock {
 public:
  [[gnu::always_inline]] explicit RankedLock(RankedMutex& m) : m_(m) { Lock(); }
  // Takes over m, which this thread holds through a RankedLock that Released
  // it: its rank is recorded already.
  RankedLock(RankedMutex& m, std::adopt_lock_t) : m_(m), owns_(true) {}
  [[gnu::always_inline]] ~RankedLock() {
    if (lent_ ? lk_.owns_lock() : owns_) Unlock();
  }
  RankedLock(const RankedLock&) = delete;
  RankedLock& operator=(const RankedLock&) = delete;

  [[gnu::always_inline]] void Lock() {
    lockrank::BeforeLock(m_.Rank(), m_.Name());
    if (lent_) {
      lk_.lock();
    } else {
      m_.Native().lock();
      owns_ = true;
    }
    lockrank::AfterLock(m_.Rank());
  }
  [[gnu::always_inline]] void Unlock() {
    const LockRank rank = m_.Rank();
    if (lent_) {
      lk_.unlock();
    } else {
      m_.Native().unlock();
      owns_ = false;
    }
    lockrank::AfterUnlock(rank);
  }
  // Hands the held lock over to a RankedLock that adopts it, on this thread;
  // neither the mutex nor the rank record changes.
  void Release() {
    if (lent_) {
      lk_.release();
    } else {
      owns_ = false;
    }
  }
  std::unique_lock<std::mutex>& Native() {
    if (!lent_) Lend();
    return lk_;
  }

 private:
  void Lend() {
    lk_ = owns_ ? std::unique_lock<std::mutex>(m_.Native(), std::adopt_lock)
                : std::unique_lock<std::mutex>(m_.Native(), std::defer_lock);
    lent_ = true;
  }

  RankedMutex& m_;
  bool owns_ = false;  // until lent
  bool lent_ = false;
  std::unique_lock<std::mutex> lk_;  // once lent
};

// A reader-writer lock with its place in the hierarchy (the selector gate).
class RankedSharedMutex {
 public:
  RankedSharedMutex(LockRank rank, const char* name) : rank_(rank), name_(name) {}
  RankedSharedMutex(const RankedSharedMutex&) = delete;
  RankedSharedMutex& operator=(const RankedSharedMutex&) = delete;

  void lock() {
    lockrank::BeforeLock(rank_, name_);
    m_.lock();
    lockrank::AfterLock(rank_);
  }
  void unlock() {
    const LockRank rank = rank_;
    m_.unlock();
    lockrank::AfterUnlock(rank);
  }
  void lock_shared() {
    lockrank::BeforeLock(rank_, name_);
    m_.lock_shared();
    lockrank::AfterLock(rank_);
  }
  void unlock_shared() {
    const LockRank rank = rank_;
    m_.unlock_shared();
    lockrank::AfterUnlock(rank);
  }

 private:
  std::shared_mutex m_;
  LockRank rank_;
  const char* name_;
};

}  // namespace qbx::rp1210
