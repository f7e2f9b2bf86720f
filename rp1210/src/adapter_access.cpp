#include "adapter_access.h"

namespace qbx::rp1210 {

RankedSharedMutex& SelectorGate() {
  // Never destroyed: callbacks and worker threads may still run while the
  // process ends.
  static RankedSharedMutex& gate = *new RankedSharedMutex(LockRank::kSelectorGate, "selector gate");
  return gate;
}

}  // namespace qbx::rp1210
