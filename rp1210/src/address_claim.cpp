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
#include "qbx/rp1210/rp1210_api.h"
#include "receive_mailboxes.h"

namespace qbx::rp1210 {

namespace claims {

ClaimRegistry& Registry() {
  static ClaimRegistry& registry = *new ClaimRegistry;
  return registry;
}

ClientClaim& StateOf(short clientId) {
  return Registry().clients[static_cast<std::size_t>(clientId - 1)];
}

bool ValidId(short clientId) {
  return clientId >= 1 && clientId <= kClientSlots;
}

std::shared_ptr<ClaimObject> FindObjectLocked(const DeviceContext& ctx) {
  for (const auto& o : Registry().objects) {
    if (&o->ctx == &ctx) return o;
  }
  return nullptr;
}

std::shared_ptr<ClaimObject> FindObject(const DeviceContext& ctx) {
  RankedLock list(Registry().lock);
  return FindObjectLocked(ctx);
}

std::shared_ptr<MessageRecord> MakeClaimRecord(DeviceContext& ctx, std::uint8_t address,
                                               const J1939Name& name, std::uint8_t destination) {
  auto record = std::make_shared<MessageRecord>();
  record->context = &ctx;
  record->message = AddressClaimedMessage(address, name, destination);
  record->claim = true;
  return record;
}

}  // namespace claims

// The claim code's own objects (claim_objects.h).
using namespace claims;

namespace {

// One claim or release of an object at a time. A claim gives up when its
// client disconnects; a release (client nullptr) always waits its turn.
class ClaimTurn {
 public:
  ClaimTurn(ClaimObject& o, const ClientRecord* client) : o_(o) {
    RankedLock lock(o_.lock);
    plat::CurrentClock().WaitUntil(o_.changed, lock.Native(), plat::kForever, [&] {
      return !o_.turnTaken || (client != nullptr && client->disconnecting);
    });
    if (o_.turnTaken) return;
    o_.turnTaken = true;
    taken_ = true;
  }
  ~ClaimTurn() {
    if (!taken_) return;
    RankedLock lock(o_.lock);
    o_.turnTaken = false;
    o_.changed.notify_all();
  }
  ClaimTurn(const ClaimTurn&) = delete;
  ClaimTurn& operator=(const ClaimTurn&) = delete;
  explicit operator bool() const { return taken_; }

 private:
  ClaimObject& o_;
  bool taken_ = false;
};

// The last reference closes the object and unloads what it loaded. Never
// on a receive thread: it calls the driver.
void ReleaseObjectRef(const std::shared_ptr<ClaimObject>& obj) {
  std::vector<std::shared_ptr<ClaimEntry>> left;
  {
    ClaimRegistry& registry = Registry();
    RankedLock list(registry.lock);
    if (--obj->references > 0) return;
    std::erase(registry.objects, obj);
    RankedLock lock(obj->lock);
    obj->closed = true;
    left.swap(obj->entries);
    obj->watching = false;
    obj->claimMessage = nullptr;
    obj->answering = false;
    obj->answerPending.clear();
    obj->changed.notify_all();
  }
  DeviceContext& ctx = obj->ctx;
  for (const auto& entry : left) ctx.receiveMailboxes.Drop(ctx, entry.get(), {MailboxUse::kClaim});
  ctx.receiveMailboxes.Drop(ctx, obj.get(), {MailboxUse::kClaim});
}

// The Request and Address Claimed mailboxes: filters on the PGN alone.
short LoadClaimFilters(DeviceContext& ctx, ClaimObject& obj) {
  for (const std::uint8_t format : {kRequestFormat, kAddressClaimedFormat}) {
    const std::uint8_t entry[kJ1939FilterEntryLength] = {kJ1939FilterPgn, 0, format, 0, 0, 0, 0};
    FilterRecord record;
    if (!MakeFilterRecord(entry, kJ1939FilterEntryLength, record)) return kErrNotEnoughMemory;
    if (short e = ctx.receiveMailboxes.AddFilter(ctx, &obj, MailboxUse::kClaim, record);
        e != kNoErrors) {
      return e;
    }
  }
  return kNoErrors;
}

// The context's object, shared or new, counted for the client: 0, 133 or
// 142. A new object's mailboxes are loaded by its creator under its turn.
short OpenClaimObject(ClientRecord& client, DeviceContext& ctx, std::shared_ptr<ClaimObject>& out) {
  ClaimRegistry& registry = Registry();
  std::shared_ptr<ClaimObject> obj;
  bool created = false;
  {
    RankedLock list(registry.lock);
    obj = FindObjectLocked(ctx);
    if (!obj) {
      try {
        obj = std::make_shared<ClaimObject>(ctx);
        registry.objects.push_back(obj);
      } catch (const std::bad_alloc&) {
        return kErrNotEnoughMemory;
      }
      created = true;
      RankedLock lock(obj->lock);
      obj->turnTaken = true;
    }
    ++obj->references;
    StateOf(client.id).object = obj;
  }
  if (created) {
    const short e = LoadClaimFilters(ctx, *obj);
    if (e != kNoErrors) {
      // Out of the list at once: the next claim starts afresh; those that
      // share it meanwhile find it closed.
      RankedLock list(registry.lock);
      std::erase(registry.objects, obj);
      RankedLock lock(obj->lock);
      obj->closed = true;
    }
    RankedLock lock(obj->lock);
    obj->ready = e == kNoErrors;
    obj->turnTaken = false;
    obj->changed.notify_all();
  }
  out = std::move(obj);
  return kNoErrors;
}

// Lets go of the client's object after a failed claim or a release.
void ForgetClaimObject(ClientRecord& client) {
  std::shared_ptr<ClaimObject> obj;
  {
    RankedLock list(Registry().lock);
    ClientClaim& state = StateOf(client.id);
    obj = std::exchange(state.object, nullptr);
    state.entry = nullptr;
    state.requested = false;
    state.held = false;
  }
  if (obj) ReleaseObjectRef(obj);
}

// The address the client holds goes, with its transport mailboxes.
void ReleaseHeldEntry(ClientRecord& client, ClaimObject& obj) {
  std::shared_ptr<ClaimEntry> entry;
  {
    RankedLock list(Registry().lock);
    ClientClaim& state = StateOf(client.id);
    entry = std::exchange(state.entry, nullptr);
    state.held = false;
  }
  if (!entry) return;
  {
    RankedLock lock(obj.lock);
    // Another client of the library may have taken it over meanwhile.
    if (entry->clientId != client.id) return;
    std::erase(obj.entries, entry);
  }
  obj.ctx.receiveMailboxes.Drop(obj.ctx, entry.get(), {MailboxUse::kClaim});
}

// The transport receive mailboxes of a held address: the context's
// broadcast one when its buffer area fits into the adapter's buffer, and the
// connection-mode one for the address.
short LoadTransportMailboxes(DeviceContext& ctx, ClaimObject& obj, ClaimEntry& entry) {
  const int level = ctx.InterfaceLevel();
  const bool large = ctx.LargeBuffer();
  const int bufferSize = ctx.adapter->version.bufferSize;
  const std::uint16_t bamOffset = ClaimTransportOffset(ctx.kind, level, true);
  if (large && bamOffset + kClaimTransportLength <= bufferSize) {
    MailboxKey bam;
    bam.width = 29;
    bam.transport = 2;
    bam.destination = kJ1939GlobalAddress;
    if (ctx.receiveMailboxes.AddTransport(ctx, &entry, bam, &obj) != kNoErrors) {
      return kErrHardwareNotResponding;
    }
  }
  MailboxKey cm;
  cm.width = 29;
  cm.transport = large ? 4 : 6;
  cm.destination = entry.address;
  if (ctx.receiveMailboxes.AddTransport(ctx, &entry, cm, &obj) != kNoErrors) {
    ctx.receiveMailboxes.Drop(ctx, &entry, {MailboxUse::kClaim});
    return kErrHardwareNotResponding;
  }
  return kNoErrors;
}

void ClearClaimLocked(ClaimObject& obj) {
  obj.watching = false;
  obj.contention = false;
  obj.claimMessage = nullptr;
}

bool Leaving(const ClientRecord& client, const ClaimObject& obj) {
  return client.disconnecting.load() || obj.closed;
}

// Holds the object for the claim, whatever its client does meanwhile.
class ClaimReference {
 public:
  explicit ClaimReference(const std::shared_ptr<ClaimObject>& obj) : obj_(obj) {
    RankedLock list(Registry().lock);
    ++obj_->references;
  }
  ~ClaimReference() { ReleaseObjectRef(obj_); }
  ClaimReference(const ClaimReference&) = delete;
  ClaimReference& operator=(const ClaimReference&) = delete;

 private:
  const std::shared_ptr<ClaimObject>& obj_;
};

// Addresses lost to other nodes are dropped before a claim, with their
// mailboxes.
void DropLostEntries(DeviceContext& ctx, ClaimObject& obj) {
  std::vector<std::shared_ptr<ClaimEntry>> stale;
  {
    RankedLock lock(obj.lock);
    for (const auto& entry : obj.entries) {
      if (!entry->active) stale.push_back(entry);
    }
    std::erase_if(obj.entries, [](const auto& entry) { return !entry->active; });
  }
  for (const auto& entry : stale) ctx.receiveMailboxes.Drop(ctx, entry.get(), {MailboxUse::kClaim});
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
  std::uint64_t value = 0;
  for (std::size_t i = name.size(); i-- > 0;) value = (value << 8) | name[i];
  return value;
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
