#pragma once
// How every call into the selector is made.
//
// The selector has no locks of its own: its open and close entries load and
// unload driver libraries and rewrite its entry tables, and its setters rewrite
// name buffers. So those calls (InitQBX, RestoreQBX, the setters) hold the
// selector gate exclusively, while every other call holds it shared plus the
// lock of its own adapter: two adapters never wait for each other's slow
// calls, and nothing ever reaches the selector while it changes its tables.
// No lock is held across a call except these, the context list's and a
// client's command and send locks (lock_rank.h), and none of them is ever taken on a driver
// receive thread. There is no time-out on either: each is held only across
// calls the driver itself bounds.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "adapter_version.h"
#include "lock_rank.h"

namespace qbx::rp1210 {

// One open adapter, shared by the contexts whose calls reach it (one handle).
struct AdapterLine {
  explicit AdapterLine(std::uint16_t h, AdapterVersion v) : handle(h), version(std::move(v)) {}
  // Both change only when a rebuild opens the adapter again (its link had
  // died), under the context list's lock and the exclusive gate; read under
  // the gate. A closed line holds no open: its old handle may name another
  // adapter by now, so nothing calls it.
  std::uint16_t handle;
  bool closed = false;
  const AdapterVersion version;
  RankedFifoMutex lock{LockRank::kAdapter, "adapter"};
  // Rebuilds of its contexts that succeeded after it lost its state
  // (heartbeat.h); changed under the context list's lock.
  std::atomic<std::uint64_t> rebuilds{0};
  bool rebuildFailed = false;  // the last attempt's; context list's lock
  // The adapter timestamp of the message received last, with the PC's tick
  // count at its delivery in the upper half: a reading of the adapter's timer
  // taken no later than that tick, for the heartbeat. 0: none since the last
  // rebuild.
  std::atomic<std::uint64_t> lastStamp{0};
};

// What a call to a closed line answers: no answer.
inline constexpr std::int32_t kClosedLineStatus = 1;

RankedSharedMutex& SelectorGate();

// Runs fn(handle) as one call to the adapter of line.
template <typename Fn>
auto CallAdapter(AdapterLine& line, const char* entry, Fn&& fn) {
  lockrank::BeforeDriverCall(entry);
  std::shared_lock<RankedSharedMutex> gate(SelectorGate());
  std::lock_guard<RankedFifoMutex> lock(line.lock);
  if (line.closed) return static_cast<decltype(fn(line.handle))>(kClosedLineStatus);
  return fn(line.handle);
}

// Held while the selector's tables change (and while a new adapter is opened
// and first questioned, before it has a line of its own).
class ExclusiveSelector {
 public:
  ExclusiveSelector() : gate_(SelectorGate(), std::defer_lock) {
    lockrank::BeforeDriverCall("selector tables");
    gate_.lock();
  }

 private:
  std::unique_lock<RankedSharedMutex> gate_;
};

}  // namespace qbx::rp1210
