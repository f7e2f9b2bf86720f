#include "address_claim.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "claim_objects.h"
#include "claim_state.h"
#include "client_table.h"
#include "device_context.h"
#include "filters.h"
#include "lock_rank.h"
#include "qbx/platform/byte_order.h"
#include "qbx/rp1210/rp1210_api.h"
#include "receive_mailboxes.h"

namespace qbx::rp1210 {

// The claim code's own objects (claim_objects.h).
using namespace claims;

namespace {

void ClearClaimLocked(ClaimObject& obj) {
  obj.watching = false;
  obj.contention = false;
  obj.claimMessage = nullptr;
}

bool Leaving(const ClientRecord& client, const ClaimObject& obj) {
  return client.disconnecting.load() || obj.closed;
}

// Another client of the library holds the address: the NAMEs decide, and the
// address changes hands without a message on the bus. The claim's result, or
// nothing when no client of the library holds the address.
std::optional<short> ArbitrateLocally(ClientRecord& client, ClaimObject& obj, std::uint8_t address,
                                      const J1939Name& name) {
  short loser = 0;
  {
    RankedLock list(Registry().lock);
    RankedLock lock(obj.lock);
    const auto held = std::find_if(obj.entries.begin(), obj.entries.end(), [&](const auto& e) {
      return e->active && e->address == address;
    });
    if (held == obj.entries.end()) return std::nullopt;
    const std::shared_ptr<ClaimEntry> taken = *held;
    if (!NameOutranks(name, taken->name)) return kErrAddressClaimFailed;
    loser = taken->clientId;
    taken->clientId = client.id;
    taken->name = name;
    if (ValidId(loser)) {
      ClientClaim& lost = StateOf(loser);
      if (lost.entry == taken) {
        lost.entry = nullptr;
        lost.held = false;
      }
    }
    ClientClaim& state = StateOf(client.id);
    state.entry = taken;
    state.requested = true;
    state.held = true;
  }
  ClaimNotices notices;
  TellLoser(obj.ctx, loser, address, notices);
  notices.RunReports();
  notices.Send();
  return kNoErrors;
}

// The Address Claimed message of a claim on the bus, which reports its end to
// the object's claim in progress.
std::shared_ptr<MessageRecord> ClaimMessage(const std::shared_ptr<ClaimObject>& obj,
                                            std::uint8_t address, const J1939Name& name) {
  std::shared_ptr<MessageRecord> record =
      MakeClaimRecord(obj->ctx, address, name, kJ1939GlobalAddress);
  record->onDone = [weak = std::weak_ptr<ClaimObject>(obj)](MessageRecord& done) {
    const std::shared_ptr<ClaimObject> o = weak.lock();
    if (!o) return;
    RankedLock lock(o->lock);
    if (o->claimMessage.get() != &done) return;
    o->claimSent = true;
    o->claimStatus = done.status;
    o->changed.notify_all();
  };
  return record;
}

// The object's claim in progress, from its message on. Unless committed, it
// ends with the claim cleared and its message withdrawn: a claim that failed
// must not go out after all.
class PendingClaim {
 public:
  PendingClaim(ClaimObject& obj, std::uint8_t address, std::shared_ptr<MessageRecord> record)
      : obj_(obj), record_(std::move(record)) {
    RankedLock lock(obj_.lock);
    obj_.watching = true;
    obj_.claimAddress = address;
    obj_.contention = false;
    obj_.claimSent = false;
    obj_.claimStatus = 0;
    obj_.claimMessage = record_;
  }
  ~PendingClaim() {
    if (committed_) return;
    {
      RankedLock lock(obj_.lock);
      ClearClaimLocked(obj_);
    }
    obj_.ctx.transmit.Withdraw(record_);
  }
  PendingClaim(const PendingClaim&) = delete;
  PendingClaim& operator=(const PendingClaim&) = delete;

  const std::shared_ptr<MessageRecord>& Record() const { return record_; }
  // Under the object's lock: the claim became an entry.
  void CommitLocked() {
    ClearClaimLocked(obj_);
    committed_ = true;
  }

 private:
  ClaimObject& obj_;
  std::shared_ptr<MessageRecord> record_;
  bool committed_ = false;
};

// Queues the claim's message and, when the claim waits for it, waits for it
// to go out: 0 or the claim's error.
short SendClaimMessage(const ClientRecord& client, ClaimObject& obj, const PendingClaim& claim,
                       bool waitForClaim) {
  if (short e = obj.ctx.transmit.QueueClaim(claim.Record()); e != kNoErrors) {
    return e == kErrNotEnoughMemory ? kErrCouldNotTxAddressClaimed : e;
  }
  if (!waitForClaim) return kNoErrors;
  bool sent = false;
  int status = 0;
  {
    RankedLock lock(obj.lock);
    plat::CurrentClock().WaitUntil(obj.changed, lock.Native(), plat::DeadlineAfter(kClaimSentWait),
                                   [&] { return obj.claimSent || Leaving(client, obj); });
    sent = obj.claimSent;
    status = obj.claimStatus;
  }
  if (!sent) return client.disconnecting ? kErrClientDisconnected : kErrHardwareNotResponding;
  if (status != kNoErrors) return kErrHardwareNotResponding;
  return kNoErrors;
}

// Watches the bus for a contending claim of the address: 0 or the claim's
// error.
short WatchForContention(const ClientRecord& client, ClaimObject& obj) {
  bool contention = false;
  bool gone = false;
  {
    RankedLock lock(obj.lock);
    plat::CurrentClock().WaitUntil(obj.changed, lock.Native(),
                                   plat::DeadlineAfter(kContentionWatch),
                                   [&] { return obj.contention || Leaving(client, obj); });
    contention = obj.contention;
    gone = Leaving(client, obj);
  }
  if (contention) return kErrAddressClaimFailed;
  if (gone) return kErrClientDisconnected;
  return kNoErrors;
}

// The claim becomes the client's entry: 0 or the claim's error. Held from the
// moment the watch ends, so nothing that comes for the address finds neither
// the claim nor its entry.
short CommitEntry(ClientRecord& client, ClaimObject& obj, PendingClaim& claim, std::uint8_t address,
                  const J1939Name& name, std::shared_ptr<ClaimEntry>& entry) {
  try {
    entry = std::make_shared<ClaimEntry>();
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }
  entry->clientId = client.id;
  entry->address = address;
  entry->name = name;
  RankedLock list(Registry().lock);
  RankedLock lock(obj.lock);
  if (obj.contention || obj.closed) return kErrAddressClaimFailed;
  try {
    obj.entries.push_back(entry);
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }
  claim.CommitLocked();
  ClientClaim& state = StateOf(client.id);
  state.entry = entry;
  state.requested = true;
  state.held = true;
  return kNoErrors;
}

// The transport mailboxes of a new entry, unless the application packetizes.
short LoadEntryMailboxes(ClientRecord& client, ClaimObject& obj, ClaimEntry& entry) {
  DeviceContext& ctx = obj.ctx;
  if (ctx.info.appPacketizes != 0) return kNoErrors;
  if (LoadTransportMailboxes(ctx, obj, entry) != kNoErrors) {
    ReleaseHeldEntry(client, obj);
    return kErrHardwareNotResponding;
  }
  bool lost = false;
  {
    RankedLock lock(obj.lock);
    lost = !entry.active;
  }
  // Lost while its mailboxes were loading: the unload that went with the
  // loss may have come before them.
  if (lost) ctx.receiveMailboxes.Drop(ctx, &entry, {MailboxUse::kClaim});
  return kNoErrors;
}

// ClaimAddress: local arbitration, the Address Claimed message, the waits,
// then the entry and its transport mailboxes. The caller holds the object's
// turn and a reference of the client.
short ClaimAddress(ClientRecord& client, const std::shared_ptr<ClaimObject>& obj,
                   const ProtectAddress& p) {
  const ClaimReference reference(obj);
  J1939Name name;
  std::memcpy(name.data(), p.name, name.size());
  DropLostEntries(obj->ctx, *obj);
  if (const std::optional<short> local = ArbitrateLocally(client, *obj, p.address, name)) {
    return *local;
  }

  std::shared_ptr<MessageRecord> record;
  try {
    record = ClaimMessage(obj, p.address, name);
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }
  std::shared_ptr<ClaimEntry> entry;
  {
    PendingClaim claim(*obj, p.address, std::move(record));
    if (short e = SendClaimMessage(client, *obj, claim, p.waitForClaim); e != kNoErrors) return e;
    if (short e = WatchForContention(client, *obj); e != kNoErrors) return e;
    if (short e = CommitEntry(client, *obj, claim, p.address, name, entry); e != kNoErrors)
      return e;
  }
  return LoadEntryMailboxes(client, *obj, *entry);
}

// Claims p for the client on ctx: the client's object (opened when it has
// none), the address it held released first. Failure leaves it holding
// nothing and no object. The client's command lock (command 19) or send
// lock (a rebuild's claim again) is held.
short Protect(ClientRecord& client, DeviceContext& ctx, const ProtectAddress& p) {
  std::shared_ptr<ClaimObject> obj;
  {
    RankedLock list(Registry().lock);
    obj = StateOf(client.id).object;
  }
  if (obj && &obj->ctx != &ctx) {
    ForgetClaimObject(client);
    obj = nullptr;
  }
  if (!obj) {
    if (short e = OpenClaimObject(client, ctx, obj); e != kNoErrors) return e;
  }
  short result = kNoErrors;
  {
    ClaimTurn turn(*obj, &client);
    if (!turn) return kErrClientDisconnected;
    bool usable = false;
    {
      RankedLock lock(obj->lock);
      usable = obj->ready && !obj->closed;
    }
    if (!usable) {
      result = kErrHardwareNotResponding;
    } else {
      ReleaseHeldEntry(client, *obj);
      StateOf(client.id).requested = false;
      result = ClaimAddress(client, obj, p);
    }
  }
  if (result != kNoErrors) ForgetClaimObject(client);
  return result;
}

}  // namespace

std::uint64_t NameNumber(const J1939Name& name) {
  static_assert(std::tuple_size_v<J1939Name> == 8);
  return (std::uint64_t{plat::Le32(name.data() + 4)} << 32) | plat::Le32(name.data());
}

bool NameOutranks(const J1939Name& challenger, const J1939Name& holder) {
  return NameNumber(challenger) < NameNumber(holder);
}

std::vector<std::uint8_t> AddressClaimedMessage(std::uint8_t address, const J1939Name& name,
                                                std::uint8_t destination) {
  std::vector<std::uint8_t> m(kJ1939TxHeaderLength + name.size());
  m[kJ1939TxPgnOffset + 1] = kAddressClaimedFormat;
  m[kJ1939TxHowPriorityOffset] = kClaimPriority;
  m[kJ1939TxSourceOffset] = address;
  m[kJ1939TxDestinationOffset] = destination;
  std::copy(name.begin(), name.end(), m.begin() + kJ1939TxHeaderLength);
  return m;
}

short ProtectAddressCommand(ClientRecord& client, DeviceContext& ctx, const std::uint8_t* data,
                            short length) {
  if (!IsJ1939(ctx.kind)) return kErrInvalidProtocol;
  ProtectAddress p;
  if (!ParseProtectAddress(data, length, p)) return kErrInvalidCommand;
  if (p.address == kReleaseAddress) {
    ReleaseClientClaim(client);
    return kNoErrors;
  }
  // The null address is what a node without an address sends from.
  if (p.address == kJ1939NullAddress) return kErrAddressClaimFailed;
  return Protect(client, ctx, p);
}

KeptClaim ReleaseClientClaim(ClientRecord& client) {
  KeptClaim kept;
  if (!ValidId(client.id)) return kept;
  std::shared_ptr<ClaimObject> obj;
  {
    RankedLock list(Registry().lock);
    ClientClaim& state = StateOf(client.id);
    obj = state.object;
    if (!obj) {
      state.entry = nullptr;
      state.requested = false;
      state.held = false;
    }
  }
  if (!obj) return kept;
  {
    ClaimTurn turn(*obj, nullptr);
    {
      RankedLock list(Registry().lock);
      const ClientClaim& state = StateOf(client.id);
      if (state.entry && state.held) {
        RankedLock lock(obj->lock);
        kept.held = true;
        kept.address = state.entry->address;
        kept.name = state.entry->name;
      }
    }
    ReleaseHeldEntry(client, *obj);
  }
  ForgetClaimObject(client);
  return kept;
}

short ClaimAgain(ClientRecord& client, const KeptClaim& kept) {
  if (!kept.held || client.context == nullptr || !IsJ1939(client.context->kind)) return kNoErrors;
  ProtectAddress p;
  p.address = kept.address;
  std::memcpy(p.name, kept.name.data(), kept.name.size());
  p.waitForClaim = false;
  return Protect(client, *client.context, p);
}

void WakeClaimWaits(ClientRecord& client) {
  if (!ValidId(client.id)) return;
  std::shared_ptr<ClaimObject> obj;
  {
    RankedLock list(Registry().lock);
    obj = StateOf(client.id).object;
  }
  if (!obj) return;
  RankedLock lock(obj->lock);
  obj->changed.notify_all();
}

AddressClaimState ClaimStateOf(const ClientRecord& client) {
  if (!ValidId(client.id)) return {};
  ClientClaim& state = StateOf(client.id);
  const AddressClaimState answer{state.requested.load(), state.held.load()};
  if (!answer.requested || answer.held) return answer;
  // Lost: the entry it lost goes from the object (its mailboxes went with
  // the loss).
  std::shared_ptr<ClaimObject> obj;
  {
    RankedLock list(Registry().lock);
    obj = state.object;
  }
  if (obj) {
    RankedLock lock(obj->lock);
    std::erase_if(obj->entries, [&](const auto& entry) {
      return !entry->active && entry->clientId == client.id;
    });
  }
  return answer;
}

void SetClaimStateForTest(short clientId, AddressClaimState state) {
  if (!ValidId(clientId)) return;
  ClientClaim& claim = StateOf(clientId);
  claim.requested = state.requested;
  claim.held = state.held;
}

std::vector<ClaimEntryInfo> ClaimEntriesOf(const DeviceContext& ctx) {
  std::vector<ClaimEntryInfo> out;
  const std::shared_ptr<ClaimObject> obj = FindObject(ctx);
  if (!obj) return out;
  RankedLock lock(obj->lock);
  for (const auto& entry : obj->entries) {
    out.push_back({entry->clientId, entry->address, entry->active});
  }
  return out;
}

int OpenClaimObjects() {
  RankedLock list(Registry().lock);
  return static_cast<int>(Registry().objects.size());
}

}  // namespace qbx::rp1210
