#include "qbx/platform/deferred.h"

#include <utility>
#include <vector>

namespace qbx::plat {

namespace {

struct Deferred {
  void (*fn)(std::uintptr_t);
  std::uintptr_t key;
};

struct ThreadBatch {
  int depth = 0;
  std::vector<Deferred> work;
};

thread_local ThreadBatch tBatch;

void RunDeferred() {
  // Work may defer more while it runs; that runs in this round too. Both lists
  // keep their room, so a dispatcher's batches allocate nothing once warm.
  thread_local std::vector<Deferred> now;
  while (!tBatch.work.empty()) {
    now.swap(tBatch.work);
    for (const Deferred& d : now) d.fn(d.key);
    now.clear();
  }
}

}  // namespace

DeferralBatch::DeferralBatch() {
  ++tBatch.depth;
}

DeferralBatch::~DeferralBatch() {
  if (tBatch.depth == 1) RunDeferred();
  --tBatch.depth;
}

void DeferralBatch::Flush() {
  if (tBatch.depth == 1) RunDeferred();
}

bool DeferOnce(void (*fn)(std::uintptr_t), std::uintptr_t key) {
  if (tBatch.depth == 0) return false;
  for (const Deferred& d : tBatch.work) {
    if (d.fn == fn && d.key == key) return true;
  }
  tBatch.work.push_back(Deferred{fn, key});
  return true;
}

}  // namespace qbx::plat
