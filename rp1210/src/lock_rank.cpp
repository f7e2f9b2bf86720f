#include "lock_rank.h"

#include <cstdio>
#include <cstdlib>

namespace qbx::rp1210::lockrank {

#if defined(QBX_RP1210_LOCK_RANKS) && QBX_RP1210_LOCK_RANKS

namespace {

// Locks a thread holds, in the order taken. A handful at most: the deepest
// path is command, send, context list, gate, adapter.
constexpr int kMaxHeld = 16;

struct Held {
  int ranks[kMaxHeld];
  const char* names[kMaxHeld];
  int count = 0;
  int callbackDepth = 0;
};

thread_local Held tHeld;

[[noreturn]] void Fail(const char* what, const char* name) {
  std::fprintf(stderr, "RP1210 lock order violated: %s (%s); held:", what, name);
  for (int i = 0; i < tHeld.count; ++i) {
    std::fprintf(stderr, " %s(%d)", tHeld.names[i], tHeld.ranks[i]);
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

int Highest() {
  int top = 0;
  for (int i = 0; i < tHeld.count; ++i) top = tHeld.ranks[i] > top ? tHeld.ranks[i] : top;
  return top;
}

thread_local const char* tPendingName = nullptr;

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
  tPendingName = name;
}

void AfterLock(LockRank rank) {
  tHeld.ranks[tHeld.count] = static_cast<int>(rank);
  tHeld.names[tHeld.count] = tPendingName != nullptr ? tPendingName : "?";
  ++tHeld.count;
}

void AfterUnlock(LockRank rank) {
  // Locks may be released out of order; drop the latest entry of that rank.
  for (int i = tHeld.count - 1; i >= 0; --i) {
    if (tHeld.ranks[i] == static_cast<int>(rank)) {
      for (int j = i; j + 1 < tHeld.count; ++j) {
        tHeld.ranks[j] = tHeld.ranks[j + 1];
        tHeld.names[j] = tHeld.names[j + 1];
      }
      --tHeld.count;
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
