#include "lock_rank.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qbx::rp1210::lockrank {

#if defined(QBX_RP1210_LOCK_RANKS) && QBX_RP1210_LOCK_RANKS

namespace {

// Locks a thread holds, in the order taken. A handful at most: the deepest
// path is command, send, context list, gate, adapter.
constexpr int kMaxHeld = 16;

// Every lock is taken above the highest one held, so the ranks held are
// strictly increasing: the highest is the last, and a release finds its rank
// at or near the end. Ranks alone are kept (each rank has one kind of lock,
// whose name a failure looks up).
static_assert(static_cast<int>(LockRank::kContextPins) <= 0xFF);
struct Held {
  std::uint8_t ranks[kMaxHeld];
  std::uint8_t count;
  std::uint8_t callbackDepth;
};

// Every lock of the library passes here: initial-exec, so a thread finds its
// entry with one load instead of a look-up through the loader (a few bytes of
// the static TLS space the loader keeps for libraries opened later).
thread_local Held tHeld __attribute__((tls_model("initial-exec"))) = {};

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

void BeforeLock(LockRank rank, const char* name) {
  const int r = static_cast<int>(rank);
  if (tHeld.callbackDepth > 0 && r <= static_cast<int>(LockRank::kAdapter)) {
    Fail("a driver callback takes a lock that is held across driver calls", name);
  }
  if (Highest() >= r) Fail("lock taken out of rank order", name);
  if (tHeld.count == kMaxHeld) Fail("too many locks held", name);
}

void AfterLock(LockRank rank) {
  tHeld.ranks[tHeld.count++] = static_cast<std::uint8_t>(rank);
}

void AfterUnlock(LockRank rank) {
  // Locks may be released out of order; drop the entry of that rank.
  Held& held = tHeld;
  for (int i = held.count - 1; i >= 0; --i) {
    if (held.ranks[i] == static_cast<std::uint8_t>(rank)) {
      for (int j = i; j + 1 < held.count; ++j) held.ranks[j] = held.ranks[j + 1];
      --held.count;
      return;
    }
  }
}

void BeforeDriverCall(const char* entry) {
  if (tHeld.callbackDepth > 0) Fail("a driver callback calls into the driver", entry);
  if (Highest() > static_cast<int>(LockRank::kAdapter)) {
    Fail("a driver call is made holding a lock a driver callback may need", entry);
  }
}

DriverCallbackScope::DriverCallbackScope() {
  ++tHeld.callbackDepth;
}
DriverCallbackScope::~DriverCallbackScope() {
  --tHeld.callbackDepth;
}

#else

bool Enabled() {
  return false;
}
void BeforeLock(LockRank, const char*) {}
void AfterLock(LockRank) {}
void AfterUnlock(LockRank) {}
void BeforeDriverCall(const char*) {}
DriverCallbackScope::DriverCallbackScope() = default;
DriverCallbackScope::~DriverCallbackScope() = default;

#endif

}  // namespace qbx::rp1210::lockrank
