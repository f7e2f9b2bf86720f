#pragma once
// The address-claim code's own objects, shared by their life
// (claim_objects.cpp), the claims and releases (address_claim.cpp) and the
// monitor on the receive thread (claim_monitor.cpp). Nothing else includes
// this.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "client_table.h"
#include "formats.h"
#include "lock_rank.h"

namespace qbx::rp1210 {

class ClaimNotices;
struct DeviceContext;
struct MessageRecord;

namespace claims {

// One held address. The holder changes when another client of the library
// takes the address with a NAME of higher priority; active goes when a node
// on the bus takes it. Its address is the owner of its transport mailboxes.
struct ClaimEntry {
  // The object's lock.
  bool active = true;
  short clientId = 0;  // the holder, or the client that lost it
  std::uint8_t address = 0;
  J1939Name name{};
};

struct ClaimObject {
  explicit ClaimObject(DeviceContext& c) : ctx(c) {}
  ClaimObject(const ClaimObject&) = delete;
  ClaimObject& operator=(const ClaimObject&) = delete;

  DeviceContext& ctx;
  int references = 0;  // the claim list's lock

  RankedMutex lock{LockRank::kClaimObject, "claim object"};
  // Signalled (object lock) for every change a claim, a release or a turn
  // may wait for.
  std::condition_variable changed;

  // Under the object's lock (closed: also under the claim list's lock).
  bool closed = false;     // the last reference went: nothing more happens
  bool ready = false;      // its Request and Address Claimed mailboxes are loaded
  bool turnTaken = false;  // a claim or release of this object runs
  std::vector<std::shared_ptr<ClaimEntry>> entries;
  // The claim in progress.
  bool watching = false;
  std::uint8_t claimAddress = 0;
  bool contention = false;
  bool claimSent = false;
  int claimStatus = 0;
  std::shared_ptr<MessageRecord> claimMessage;
  // Answers to a global request, one after the other.
  bool answering = false;
  bool answerAgain = false;  // another global request came meanwhile
  std::deque<std::weak_ptr<ClaimEntry>> answerPending;
};

// What one client holds. The flags are read by every send without a lock.
struct ClientClaim {
  std::atomic<bool> requested{false};
  std::atomic<bool> held{false};
  std::shared_ptr<ClaimObject> object;  // the claim list's lock
  std::shared_ptr<ClaimEntry> entry;    // the claim list's lock
};

struct ClaimRegistry {
  RankedMutex lock{LockRank::kClaimList, "claim list"};
  std::vector<std::shared_ptr<ClaimObject>> objects;
  std::array<ClientClaim, kClientSlots> clients;
};

// Never destroyed: callbacks may run while the process ends.
ClaimRegistry& Registry();
ClientClaim& StateOf(short clientId);
bool ValidId(short clientId);
// Claim list lock held.
std::shared_ptr<ClaimObject> FindObjectLocked(const DeviceContext& ctx);
std::shared_ptr<ClaimObject> FindObject(const DeviceContext& ctx);

// An Address Claimed message of the library, for the context's queue.
std::shared_ptr<MessageRecord> MakeClaimRecord(DeviceContext& ctx, std::uint8_t address,
                                               const J1939Name& name, std::uint8_t destination);

// One claim or release of an object at a time. A claim gives up when its
// client disconnects; a release (client nullptr) always waits its turn.
class ClaimTurn {
 public:
  ClaimTurn(ClaimObject& o, const ClientRecord* client);
  ~ClaimTurn();
  ClaimTurn(const ClaimTurn&) = delete;
  ClaimTurn& operator=(const ClaimTurn&) = delete;
  explicit operator bool() const { return taken_; }

 private:
  ClaimObject& o_;
  bool taken_ = false;
};

// The last reference closes the object and unloads what it loaded. Never
// on a receive thread: it calls the driver.
void ReleaseObjectRef(const std::shared_ptr<ClaimObject>& obj);

// Holds the object for a claim, whatever its client does meanwhile.
class ClaimReference {
 public:
  explicit ClaimReference(const std::shared_ptr<ClaimObject>& obj);
  ~ClaimReference();
  ClaimReference(const ClaimReference&) = delete;
  ClaimReference& operator=(const ClaimReference&) = delete;

 private:
  const std::shared_ptr<ClaimObject>& obj_;
};

// The context's object, shared or new, counted for the client: 0, 133 or
// 142. A new object's mailboxes are loaded by its creator under its turn.
short OpenClaimObject(ClientRecord& client, DeviceContext& ctx, std::shared_ptr<ClaimObject>& out);
// Lets go of the client's object after a failed claim or a release.
void ForgetClaimObject(ClientRecord& client);
// The address the client holds goes, with its transport mailboxes.
void ReleaseHeldEntry(ClientRecord& client, ClaimObject& obj);
// The transport receive mailboxes of a held address: 0 or 142.
short LoadTransportMailboxes(DeviceContext& ctx, ClaimObject& obj, ClaimEntry& entry);
// Addresses lost to other nodes are dropped before a claim, with their
// mailboxes.
void DropLostEntries(DeviceContext& ctx, ClaimObject& obj);

// The holder of a lost address hears of it: 153 for its next send, its
// messages not yet with the adapter end with 153, and its window gets
// ErrorString (153, the address). Memory work only.
void TellLoser(DeviceContext& ctx, short clientId, std::uint8_t address, ClaimNotices& notices);

}  // namespace claims
}  // namespace qbx::rp1210
