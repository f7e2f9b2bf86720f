#include "qbx/platform/deferred.h"

#include <utility>
#include <vector>

namespace qbx::plat {

namespace detail {

struct Deferred {
  void (*fn)(std::uintptr_t);
  std::uintptr_t key;
};

// A thread's batch lists. Both keep their room, so a dispatcher's batches
// allocate nothing once warm.
struct ThreadBatch {
  ThreadBatch();
  ~ThreadBatch();
  ThreadBatch(const ThreadBatch&) = delete;
  ThreadBatch& operator=(const ThreadBatch&) = delete;

  int depth = 0;
  std::vector<Deferred> work;
  std::vector<Deferred> now;
};

}  // namespace detail

namespace {

using detail::Deferred;
using detail::ThreadBatch;

// The calling thread's lists once it opened a batch: a plain pointer, so a
// look-up is one thread-local access without an initialisation guard (the
// lists themselves are reached through the batch that holds them).
thread_local ThreadBatch* tLists = nullptr;

ThreadBatch& OwnLists() {
  thread_local ThreadBatch lists;
  return lists;
}

void RunDeferred(ThreadBatch& b) {
  // Work may defer more while it runs; that runs in this round too.
  while (!b.work.empty()) {
    b.now.swap(b.work);
    for (const Deferred& d : b.now) d.fn(d.key);
    b.now.clear();
  }
}

}  // namespace

detail::ThreadBatch::ThreadBatch() {
  tLists = this;
}

detail::ThreadBatch::~ThreadBatch() {
  tLists = nullptr;
}

DeferralBatch::DeferralBatch() : lists_(tLists != nullptr ? tLists : &OwnLists()) {
  ++lists_->depth;
}

DeferralBatch::~DeferralBatch() {
  if (lists_->depth == 1) RunDeferred(*lists_);
  --lists_->depth;
}

void DeferralBatch::Flush() {
  if (lists_->depth == 1) RunDeferred(*lists_);
}

bool DeferOnce(void (*fn)(std::uintptr_t), std::uintptr_t key) {
  ThreadBatch* b = tLists;
  if (b == nullptr || b->depth == 0) return false;
  for (const Deferred& d : b->work) {
    if (d.fn == fn && d.key == key) return true;
  }
  b->work.push_back(Deferred{fn, key});
  return true;
}

}  // namespace qbx::plat
