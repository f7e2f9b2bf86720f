#pragma once
// Work that code called back on a dispatching thread leaves for the end of
// the dispatcher's batch: a driver's dispatcher decodes many frames in one go,
// and the library it calls back wakes each of its readers once per batch
// instead of once per frame. The batch is the calling thread's own (a
// thread-local list in the one platform layer of the process, which both the
// driver and the library reach).
#include <cstdint>

namespace qbx::plat {

namespace detail {
struct ThreadBatch;
}  // namespace detail

// Opens a batch on the calling thread for its lifetime; the outermost one runs
// what was deferred when it ends. Open it where no lock is held: the deferred
// work takes the caller's locks.
class DeferralBatch {
 public:
  DeferralBatch();
  ~DeferralBatch();
  DeferralBatch(const DeferralBatch&) = delete;
  DeferralBatch& operator=(const DeferralBatch&) = delete;
  // Runs now what was deferred so far (a dispatcher that decodes on and on
  // keeps its readers waiting no longer than it chooses).
  void Flush();

 private:
  detail::ThreadBatch* lists_;  // the calling thread's
};

// Runs fn(key) once when the calling thread's batch ends, however often the
// same fn and key are deferred before that. False, and nothing deferred, when
// the thread has no batch open: then do the work at once.
bool DeferOnce(void (*fn)(std::uintptr_t), std::uintptr_t key);

}  // namespace qbx::plat
