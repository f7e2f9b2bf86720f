#pragma once
// The library-wide state. Created at first use and never destroyed: driver
// callbacks and worker threads may still run while the process ends, and must
// never meet a destroyed lock or table.
#include <atomic>

#include "client_table.h"
#include "context_pins.h"
#include "device_context.h"
#include "lock_rank.h"

namespace qbx::rp1210 {

struct LibraryState {
  RankedSharedMutex gate{LockRank::kSelectorGate, "selector gate"};
  ContextPins pins;
  ContextList contexts;
  ClientTable clients;
  // HeartbeatFlag as the last connect read it.
  std::atomic<bool> heartbeatSwitch{false};
};

LibraryState& Library();

}  // namespace qbx::rp1210
