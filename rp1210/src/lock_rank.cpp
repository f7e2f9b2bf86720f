/*
 * Keeps a per-thread record of held lock ranks and aborts on a lock or driver call that breaks the
 * hierarchy. The inline checks in the header handle the common path and come here only to report a
 * violation or to remove a rank that is not the last. With checking compiled out, the driver-call
 * check is empty and no record exists.
 */
#include "lock_rank.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qbx::rp1210::lockrank {

#if defined(QBX_RP1210_LOCK_RANKS) && QBX_RP1210_LOCK_RANKS

// Ranks are stored as single bytes, so the highest one, now 110, has to fit.
static_assert(static_cast<int>(LockRank::kContextPins) <= 0xFF);

thread_local constinit Held tHeld __attribute__((tls_model("initial-exec"))) = {};

namespace {

const char* NameOf(int rank) {
  switch (static_cast<LockRank>(rank)) {
    case LockRank::kCommand:
      return "command";
    case LockRank::kSend:
      return "send";
    case LockRank::kContextList:
      return "context list";
    case LockRank::kSelectorGate:
      return "selector gate";
    case LockRank::kAdapter:
      return "adapter";
    case LockRank::kClaimList:
      return "claim list";
    case LockRank::kClaimObject:
      return "claim object";
    case LockRank::kContext:
      return "context";
    case LockRank::kClientTable:
      return "client table";
    case LockRank::kFilter:
      return "filter";
    case LockRank::kReceive:
      return "receive";
    case LockRank::kContextPins:
      return "context pins";
  }
  return "?";
}

[[noreturn]] void Fail(const char* what, const char* name) {
  std::fprintf(stderr, "RP1210 lock order violated: %s (%s); held:", what, name);
  for (int i = 0; i < tHeld.count; ++i) {
    std::fprintf(stderr, " %s(%d)", NameOf(tHeld.ranks[i]), tHeld.ranks[i]);
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

int Highest() {
  return tHeld.count > 0 ? tHeld.ranks[tHeld.count - 1] : 0;
}

}  // namespace

bool Enabled() {
  return true;
}

// BeforeLock has already found one of three violations; the tests here only pick the message, so
// what remains last is a full record.
void FailBeforeLock(int r, const char* name) {
  if (tHeld.callbackDepth > 0 && r <= static_cast<int>(LockRank::kAdapter)) {
    Fail("a driver callback takes a lock that is held across driver calls", name);
  }
  if (Highest() >= r) Fail("lock taken out of rank order", name);
  Fail("too many locks held", name);
}

void DropHeld(std::uint8_t r) {
  Held& held = tHeld;
  // AfterUnlock has already ruled out the last entry, so the search starts one before it.
  // Releasing 20 from 10, 20, 40 leaves 10, 40, still increasing.
  for (int i = held.count - 2; i >= 0; --i) {
    if (held.ranks[i] == r) {
      for (int j = i; j + 1 < held.count; ++j) held.ranks[j] = held.ranks[j + 1];
      --held.count;
      return;
    }
  }
}

void BeforeDriverCall(const char* entry) {
  if (tHeld.callbackDepth > 0) Fail("a driver callback calls into the driver", entry);
  // Checking the highest rank covers all held ones: holding the adapter lock (40) passes, a claim
  // list lock (50) aborts.
  if (Highest() > static_cast<int>(LockRank::kAdapter)) {
    Fail("a driver call is made holding a lock a driver callback may need", entry);
  }
}

#else

bool Enabled() {
  return false;
}
void BeforeDriverCall(const char*) {}

#endif

}  // namespace qbx::rp1210::lockrank
