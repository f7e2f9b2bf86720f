#include "address_claim.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <utility>

#include "client_table.h"
#include "device_context.h"
#include "filters.h"
#include "library_state.h"
#include "lock_rank.h"
#include "qbx/rp1210/rp1210_api.h"
#include "receive_mailboxes.h"

namespace qbx::rp1210 {

namespace {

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

// The holder of a lost address hears of it: 153 for its next send, its
// messages not yet with the adapter end with 153, and its window gets
// ErrorString (153, the address). Memory work only.
void TellLoser(DeviceContext& ctx, short clientId, std::uint8_t address, ClaimNotices& notices) {
  ClientPin client(clientId);
  if (!client) return;
  client->lastTransmitStatus = kErrAddressLost;
  ctx.transmit.EndClientMessages(*client, kErrAddressLost, notices.Reports());
  if (client->window != 0) {
    notices.AddPost(client->window, client->errorId, static_cast<std::uintptr_t>(kErrAddressLost),
                    static_cast<std::intptr_t>(address));
  }
}

// Unless the client let go of the entry meanwhile, it no longer holds it.
bool DetachLoser(const std::shared_ptr<ClaimEntry>& entry, short clientId) {
  if (!ValidId(clientId)) return false;
  RankedLock list(Registry().lock);
  ClientClaim& state = StateOf(clientId);
  if (state.entry != entry) return false;
  state.entry = nullptr;
  state.held = false;
  return true;
}

void ChainAnswerDone(const std::weak_ptr<ClaimObject>& weak);

// The active entries, to be answered in order; false when there is no
// memory for the list. Object lock held.
bool TakeAnswerListLocked(ClaimObject& obj) {
  obj.answerPending.clear();
  try {
    for (const auto& entry : obj.entries) {
      if (entry->active) obj.answerPending.push_back(entry);
    }
  } catch (const std::bad_alloc&) {
    obj.answerPending.clear();
    return false;
  }
  return true;
}

// The next answer of a global-request chain, to everyone; the chain ends
// when no held address is left to answer for. Object lock held.
void SendNextAnswerLocked(const std::shared_ptr<ClaimObject>& obj) {
  for (;;) {
    while (!obj->answerPending.empty()) {
      const std::shared_ptr<ClaimEntry> entry = obj->answerPending.front().lock();
      obj->answerPending.pop_front();
      if (!entry || !entry->active ||
          std::find(obj->entries.begin(), obj->entries.end(), entry) == obj->entries.end()) {
        continue;
      }
      short queued = kErrNotEnoughMemory;
      try {
        std::shared_ptr<MessageRecord> answer =
            MakeClaimRecord(obj->ctx, entry->address, entry->name, kJ1939GlobalAddress);
        answer->onDone = [weak = std::weak_ptr<ClaimObject>(obj)](MessageRecord&) {
          ChainAnswerDone(weak);
        };
        queued = obj->ctx.transmit.QueueClaim(std::move(answer));
      } catch (const std::bad_alloc&) {
      }
      if (queued != kNoErrors) {
        // Nothing will call back: the chain ends here; the requester asks again.
        obj->answerPending.clear();
        obj->answerAgain = false;
        obj->answering = false;
      }
      return;
    }
    if (!obj->answerAgain) {
      obj->answering = false;
      return;
    }
    obj->answerAgain = false;
    if (!TakeAnswerListLocked(*obj)) {
      obj->answering = false;
      return;
    }
  }
}

// A chained answer ended (sent or not): the next one goes. No lock held.
void ChainAnswerDone(const std::weak_ptr<ClaimObject>& weak) {
  const std::shared_ptr<ClaimObject> obj = weak.lock();
  if (!obj) return;
  RankedLock lock(obj->lock);
  if (obj->closed || !obj->answering) return;
  SendNextAnswerLocked(obj);
}

// Object lock held.
void StartAnswerChainLocked(const std::shared_ptr<ClaimObject>& obj) {
  if (obj->answering) {
    // Once the running chain ends it starts again, so this requester hears
    // every address after its request.
    obj->answerAgain = true;
    return;
  }
  if (!TakeAnswerListLocked(*obj) || obj->answerPending.empty()) return;
  obj->answering = true;
  SendNextAnswerLocked(obj);
}

void ClearClaimLocked(ClaimObject& obj) {
  obj.watching = false;
  obj.contention = false;
  obj.claimMessage = nullptr;
}

// ClaimAddress: local arbitration, the Address Claimed message, the waits,
// then the entry and its transport mailboxes. The caller holds the object's
// turn and a reference of the client.
short ClaimAddress(ClientRecord& client, const std::shared_ptr<ClaimObject>& obj,
                   const ProtectAddress& p) {
  ClaimRegistry& registry = Registry();
  DeviceContext& ctx = obj->ctx;
  // The claim holds the object too, whatever its client does meanwhile.
  {
    RankedLock list(registry.lock);
    ++obj->references;
  }
  struct Reference {
    const std::shared_ptr<ClaimObject>& obj;
    ~Reference() { ReleaseObjectRef(obj); }
  } reference{obj};
  J1939Name name;
  std::memcpy(name.data(), p.name, name.size());

  // Addresses lost to other nodes are dropped now, with their mailboxes.
  std::vector<std::shared_ptr<ClaimEntry>> stale;
  {
    RankedLock lock(obj->lock);
    for (const auto& entry : obj->entries) {
      if (!entry->active) stale.push_back(entry);
    }
    std::erase_if(obj->entries, [](const auto& entry) { return !entry->active; });
  }
  for (const auto& entry : stale) ctx.receiveMailboxes.Drop(ctx, entry.get(), {MailboxUse::kClaim});

  // Another client of the library holds the address: the NAMEs decide, and
  // the address changes hands without a message on the bus.
  short loser = 0;
  std::shared_ptr<ClaimEntry> taken;
  {
    RankedLock list(registry.lock);
    RankedLock lock(obj->lock);
    for (const auto& entry : obj->entries) {
      if (!entry->active || entry->address != p.address) continue;
      if (!NameOutranks(name, entry->name)) return kErrAddressClaimFailed;
      taken = entry;
      break;
    }
    if (taken) {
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
  }
  if (taken) {
    ClaimNotices notices;
    TellLoser(ctx, loser, p.address, notices);
    notices.RunReports();
    notices.Send();
    return kNoErrors;
  }

  std::shared_ptr<MessageRecord> record;
  try {
    record = MakeClaimRecord(ctx, p.address, name, kJ1939GlobalAddress);
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }
  record->onDone = [weak = std::weak_ptr<ClaimObject>(obj)](MessageRecord& done) {
    const std::shared_ptr<ClaimObject> o = weak.lock();
    if (!o) return;
    RankedLock lock(o->lock);
    if (o->claimMessage.get() != &done) return;
    o->claimSent = true;
    o->claimStatus = done.status;
    o->changed.notify_all();
  };
  {
    RankedLock lock(obj->lock);
    obj->watching = true;
    obj->claimAddress = p.address;
    obj->contention = false;
    obj->claimSent = false;
    obj->claimStatus = 0;
    obj->claimMessage = record;
  }
  auto fail = [&](short error) {
    {
      RankedLock lock(obj->lock);
      ClearClaimLocked(*obj);
    }
    // A claim that failed must not go out after all.
    ctx.transmit.Withdraw(record);
    return error;
  };
  auto leaving = [&] { return client.disconnecting.load() || obj->closed; };

  if (short e = ctx.transmit.QueueClaim(record); e != kNoErrors) {
    return fail(e == kErrNotEnoughMemory ? kErrCouldNotTxAddressClaimed : e);
  }
  if (p.waitForClaim) {
    bool sent = false;
    int status = 0;
    {
      RankedLock lock(obj->lock);
      plat::CurrentClock().WaitUntil(obj->changed, lock.Native(),
                                     plat::DeadlineAfter(kClaimSentWait),
                                     [&] { return obj->claimSent || leaving(); });
      sent = obj->claimSent;
      status = obj->claimStatus;
    }
    if (!sent) return fail(client.disconnecting ? kErrClientDisconnected : kErrHardwareNotResponding);
    if (status != kNoErrors) return fail(kErrHardwareNotResponding);
  }
  {
    RankedLock lock(obj->lock);
    plat::CurrentClock().WaitUntil(obj->changed, lock.Native(),
                                   plat::DeadlineAfter(kContentionWatch),
                                   [&] { return obj->contention || leaving(); });
    const bool contention = obj->contention;
    const bool gone = leaving();
    lock.Unlock();
    if (contention) return fail(kErrAddressClaimFailed);
    if (gone) return fail(kErrClientDisconnected);
  }

  std::shared_ptr<ClaimEntry> entry;
  try {
    entry = std::make_shared<ClaimEntry>();
  } catch (const std::bad_alloc&) {
    return fail(kErrNotEnoughMemory);
  }
  entry->clientId = client.id;
  entry->address = p.address;
  entry->name = name;
  {
    // Held from the moment the watch ends, so nothing that comes for the
    // address finds neither the claim nor its entry.
    RankedLock list(registry.lock);
    RankedLock lock(obj->lock);
    if (obj->contention || obj->closed) {
      lock.Unlock();
      list.Unlock();
      return fail(kErrAddressClaimFailed);
    }
    try {
      obj->entries.push_back(entry);
    } catch (const std::bad_alloc&) {
      lock.Unlock();
      list.Unlock();
      return fail(kErrNotEnoughMemory);
    }
    ClearClaimLocked(*obj);
    ClientClaim& state = StateOf(client.id);
    state.entry = entry;
    state.requested = true;
    state.held = true;
  }

  if (ctx.info.appPacketizes != 0) return kNoErrors;
  if (LoadTransportMailboxes(ctx, *obj, *entry) != kNoErrors) {
    ReleaseHeldEntry(client, *obj);
    return kErrHardwareNotResponding;
  }
  bool lost = false;
  {
    RankedLock lock(obj->lock);
    lost = !entry->active;
  }
  // Lost while its mailboxes were loading: the unload that went with the
  // loss may have come before them.
  if (lost) ctx.receiveMailboxes.Drop(ctx, entry.get(), {MailboxUse::kClaim});
  return kNoErrors;
}

// Claims p for the client on ctx: the client's object (opened when it has
// none), the address it held released first. Failure leaves it holding
// nothing and no object. The client's command lock (command 19) or send
// lock (a rebuild's claim again) is held.
short Protect(ClientRecord& client, DeviceContext& ctx, const ProtectAddress& p) {
  SetAddressClaimSource(&ClaimStateOf);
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

std::uint16_t ClaimTransportOffset(ProtocolKind kind, int interfaceLevel, bool broadcast) {
  if (interfaceLevel < 5) return broadcast ? 4086 : 0;
  // From level 5 each channel has its areas: broadcast, connection mode, transmit.
  switch (kind) {
    case ProtocolKind::kJ1939Channel2:
      return broadcast ? 7387 : 9173;
    case ProtocolKind::kJ1939Channel3:
      return broadcast ? 12745 : 14531;
    case ProtocolKind::kJ1939Channel4:
      return broadcast ? 18103 : 19889;
    default:
      return broadcast ? 1017 : 2803;
  }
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

void ClaimNotices::AddPost(plat::WindowHandle window, unsigned message, std::uintptr_t wParam,
                           std::intptr_t lParam) {
  posts_.push_back({window, message, wParam, lParam});
}

void ClaimNotices::Send() {
  reports_.Run();
  reports_.Post();
  for (const Post& p : posts_) plat::PostMessage(p.window, p.message, p.wParam, p.lParam);
  posts_.clear();
}

void MonitorAddressClaims(DeviceContext& ctx, std::span<const std::uint8_t> message,
                          ClaimNotices& notices) {
  if (!IsJ1939(ctx.kind) || message.size() < static_cast<std::size_t>(kJ1939RxHeaderLength)) {
    return;
  }
  const std::uint8_t format = message[kJ1939RxPgnOffset + 1];
  const std::uint8_t source = message[kJ1939RxSourceOffset];
  const std::uint8_t destination = message[kJ1939RxDestinationOffset];
  const auto data = message.subspan(kJ1939RxHeaderLength);
  const bool request = format == kRequestFormat && data.size() >= 3 && data[0] == 0x00 &&
                       data[1] == kAddressClaimedFormat && data[2] == 0x00;
  const bool claimed = format == kAddressClaimedFormat && data.size() >= 8;
  if (!request && !claimed) return;

  try {
    const std::shared_ptr<ClaimObject> obj = FindObject(ctx);
    if (!obj) return;
    std::vector<std::shared_ptr<ClaimEntry>> lost;
    std::vector<short> losers;
    {
      RankedLock lock(obj->lock);
      if (obj->closed) return;
      if (request && destination == kJ1939GlobalAddress) {
        StartAnswerChainLocked(obj);
      } else if (request) {
        for (const auto& entry : obj->entries) {
          if (!entry->active || entry->address != destination) continue;
          // A node without an address can only be answered through everyone.
          const std::uint8_t to = source == kJ1939NullAddress ? kJ1939GlobalAddress : source;
          ctx.transmit.QueueClaim(MakeClaimRecord(ctx, entry->address, entry->name, to));
          break;
        }
      } else {
        J1939Name name;
        std::copy_n(data.begin(), name.size(), name.begin());
        if (obj->watching && source == obj->claimAddress) {
          // A claim in progress fails on any claim for its address.
          obj->contention = true;
          obj->changed.notify_all();
        } else {
          for (const auto& entry : obj->entries) {
            if (!entry->active || entry->address != source) continue;
            if (NameOutranks(name, entry->name)) {
              entry->active = false;
              lost.push_back(entry);
              losers.push_back(entry->clientId);
            } else {
              ctx.transmit.QueueClaim(MakeClaimRecord(ctx, entry->address, entry->name, source));
            }
          }
        }
      }
    }
    for (std::size_t i = 0; i < lost.size(); ++i) {
      if (DetachLoser(lost[i], losers[i])) TellLoser(ctx, losers[i], lost[i]->address, notices);
      // The adapter must stop answering transport sessions for an address
      // another node now owns; the unload is a driver call, so the worker
      // makes it.
      ctx.worker.Post([c = &ctx, entry = lost[i]] {
        c->receiveMailboxes.Drop(*c, entry.get(), {MailboxUse::kClaim});
      });
    }
  } catch (const std::bad_alloc&) {
    // An answer that cannot be built is not sent; the requester asks again.
  }
}

short AnnounceHeldAddresses(DeviceContext& ctx) {
  const std::shared_ptr<ClaimObject> obj = FindObject(ctx);
  if (!obj) return kNoErrors;
  RankedLock lock(obj->lock);
  for (const auto& entry : obj->entries) {
    if (!entry->active) continue;
    if (ctx.transmit.QueueClaim(MakeClaimRecord(ctx, entry->address, entry->name,
                                                kJ1939GlobalAddress)) != kNoErrors) {
      return kErrHardwareNotResponding;
    }
  }
  return kNoErrors;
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
