// The claim objects' life: the registry of objects and what each client
// holds, one claim or release of an object at a time, the mailboxes an object
// and its held addresses load, and the last reference that closes it.
#include "claim_objects.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "claim_messages.h"
#include "client_table.h"
#include "device_context.h"
#include "filters.h"
#include "lock_rank.h"
#include "qbx/platform/clock.h"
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

ClaimTurn::ClaimTurn(ClaimObject& o, const ClientRecord* client) : o_(o) {
  RankedLock lock(o_.lock);
  plat::CurrentClock().WaitUntil(o_.changed, lock.Native(), plat::kForever, [&] {
    return !o_.turnTaken || (client != nullptr && client->disconnecting);
  });
  if (o_.turnTaken) return;
  o_.turnTaken = true;
  taken_ = true;
}

ClaimTurn::~ClaimTurn() {
  if (!taken_) return;
  RankedLock lock(o_.lock);
  o_.turnTaken = false;
  o_.changed.notify_all();
}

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

namespace {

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

}  // namespace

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

ClaimReference::ClaimReference(const std::shared_ptr<ClaimObject>& obj) : obj_(obj) {
  RankedLock list(Registry().lock);
  ++obj_->references;
}

ClaimReference::~ClaimReference() {
  ReleaseObjectRef(obj_);
}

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

}  // namespace claims
}  // namespace qbx::rp1210
