#pragma once
// The receive mailboxes of a device context: pass-all and filter mailboxes,
// shared by the context's clients (and later its address claims), each
// counted by its users so that one client's change never takes away what
// another relies on.
//
// A mailbox is identified by what it lets through (MailboxKey): a second
// user of the same key shares the loaded mailbox. A user is an owner (a
// client, a claim object) with a use; dropping an owner's uses unloads the
// mailboxes nobody uses any more.
//
// Loads and unloads are driver calls, so they are made with no lock a
// callback may take: the list is guarded by the context lock for memory work
// only, and one thread at a time holds the list's turn across a change and
// its driver calls (a wait on the context's lock and condition, like the
// worker's). The turn ranks between the context list and the selector gate:
// it is taken holding at most a command lock, a send lock or the context
// list's lock, and whoever holds it takes only the gate, the adapter lock and
// the context lock.
//
// When a pass-all load finds no room, every other mailbox is unloaded from
// the adapter to make room, but stays in the list with its users, marked
// unloaded: the pass-all lets its messages through meanwhile, and whenever
// mailboxes go the unloaded ones that no loaded pass-all covers are loaded
// again (each attempt at most once per change; one that fails waits for the
// next change).
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <vector>

#include "filters.h"
#include "lock_rank.h"
#include "qbx/driver/driver_records.h"

namespace qbx::rp1210 {

struct ContextCore;

enum class MailboxUse : std::uint8_t {
  kFilter,   // an entry of a client's filter list
  kPassAll,  // a client whose filters are open (command 3)
  kClaim,    // the address claim's own mailboxes; never dropped by a client
};

// Filter mailboxes a context loads before further entries share a pass-all
// mailbox (the adapter has 16 receive mailboxes per link type; the rest stay
// for the pass-all and transport mailboxes).
inline constexpr int kJ1939FilterMailboxCap = 13;
inline constexpr int kCanFilterMailboxCap = 14;

// One mailbox as the list holds it (inspection).
struct ReceiveMailboxInfo {
  MailboxKey key;
  driver::MailBoxRecord* record = nullptr;  // null while unloaded
  int users = 0;
};

class ReceiveMailboxes {
 public:
  explicit ReceiveMailboxes(RankedMutex& contextLock) : lock_(contextLock) {}
  ReceiveMailboxes(const ReceiveMailboxes&) = delete;
  ReceiveMailboxes& operator=(const ReceiveMailboxes&) = delete;

  // The mailbox of one filter entry, read by the context's protocol: 0, 133
  // or 142. J1939 and CAN entries share an equal mailbox, and past the cap
  // share the pass-all mailbox (the first one past it is loaded; later ones
  // add none when there is none). J1708 entries share the pass-all mailbox;
  // J1850 has no filter mailboxes.
  short AddFilter(ContextCore& ctx, const void* owner, MailboxUse use, const FilterRecord& entry);
  // The context's pass-all set: 0, 133 or 142. When a load fails, every
  // other mailbox is unloaded and it is tried once more. CAN: the extended
  // one first, left out without a retry when it fails; the result is the
  // standard one's.
  short AddPassAll(ContextCore& ctx, const void* owner, MailboxUse use);
  // A J1939 transport receive mailbox of an address claim (key.transport
  // set): 0 or 142. When the adapter has no room, the pass-all mailbox
  // (a user of passAllOwner) takes over for the filter mailboxes, which
  // leave the adapter, and the load is tried once more.
  short AddTransport(ContextCore& ctx, const void* owner, const MailboxKey& key,
                     const void* passAllOwner);
  // Takes away the owner's users of these uses; unloads what nobody uses.
  void Drop(ContextCore& ctx, const void* owner, std::initializer_list<MailboxUse> uses);
  // At the context's release: every mailbox unloaded and forgotten.
  void UnloadAll(ContextCore& ctx);
  // After the adapter lost its mailboxes (reset, data link set up again):
  // every mailbox of the list loaded anew with its users, pass-all ones
  // first: 0, or 142 when one could not be (tried again at the next change).
  short LoadAgain(ContextCore& ctx);

  std::vector<ReceiveMailboxInfo> Snapshot();

 private:
  struct User {
    const void* owner;
    MailboxUse use;
    int count;
  };
  struct Entry {
    MailboxKey key;
    driver::MailBoxRecord* record = nullptr;
    std::vector<User> users;
  };
  using Iter = std::list<Entry>::iterator;
  class Turn;

  // All below: the caller holds the turn, not the context lock.
  short Acquire(ContextCore& ctx, const MailboxKey& key, const void* owner, MailboxUse use,
                bool makeRoom);
  bool Load(ContextCore& ctx, Iter entry);
  void Unload(ContextCore& ctx, driver::MailBoxRecord* record);
  void UnloadAllBut(ContextCore& ctx, Iter keep);
  void UnloadCovered(ContextCore& ctx);
  void ReleaseOne(Iter entry, const void* owner, MailboxUse use);
  bool Reload(ContextCore& ctx);
  bool CoveredLocked(const Entry& entry) const;
  Iter FindLocked(const MailboxKey& key);

  RankedMutex& lock_;
  std::condition_variable turnFree_;  // lock_
  bool turnTaken_ = false;            // lock_
  std::list<Entry> entries_;          // lock_
};

// What an adapter transport receive mailbox holds at most.
inline constexpr std::uint16_t kClaimTransportLength = 1785;

// Adapter-buffer offset of a context's transport receive mailbox: the
// broadcast one, or the connection-mode one.
std::uint16_t ClaimTransportOffset(ProtocolKind kind, int interfaceLevel, bool broadcast);

}  // namespace qbx::rp1210
