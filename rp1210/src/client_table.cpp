#include "client_table.h"

#include "context_pins.h"
#include "device_context.h"
#include "qbx/platform/clock.h"
#include "qbx/rp1210/rp1210_api.h"
#include "receive_batch.h"

namespace qbx::rp1210 {

namespace {

int SlotOf(short id) {
  return id >= 1 && id <= kClientSlots ? id - 1 : -1;
}

}  // namespace

short ClientTable::Reserve(std::unique_ptr<ClientRecord> record) {
  RankedLock lock(mutex_);
  for (int slot = 0; slot < kClientSlots; ++slot) {
    if (slots_[slot].record) continue;
    record->id = static_cast<short>(slot + 1);
    record->state = ClientState::kConnecting;
    record->serial = ++serials_;
    slots_[slot].record = std::move(record);
    return static_cast<short>(slot + 1);
  }
  return kErrClientAreaFull;
}

void ClientTable::Publish(ClientRecord& client, DeviceContext* ctx) {
  RankedLock lock(mutex_);
  client.context = ctx;
  client.state = ClientState::kConnected;
  // The connect's own pin, until it has finished with the record: a
  // disconnect racing it (a stale id) waits instead of freeing it under it.
  Slot& slot = slots_[client.id - 1];
  slot.pins.fetch_add(1);
  slot.pinnable.store(&client);
  generation_.fetch_add(1);
}

void ClientTable::Abandon(ClientRecord& client) {
  std::unique_ptr<ClientRecord> gone;
  RankedLock lock(mutex_);
  gone = std::move(slots_[client.id - 1].record);
}

ClientRecord* ClientTable::BeginDisconnect(short id) {
  const int slot = SlotOf(id);
  if (slot < 0) return nullptr;
  RankedLock lock(mutex_);
  ClientRecord* client = slots_[slot].record.get();
  if (client == nullptr || client->state != ClientState::kConnected) return nullptr;
  client->state = ClientState::kDisconnecting;
  client->disconnecting = true;
  slots_[slot].pinnable.store(nullptr);
  generation_.fetch_add(1);
  return client;
}

void ClientTable::AwaitUnpinned(ClientRecord& client) {
  // The caller's own dispatcher batch must not be among the pins waited for.
  DropBatchPins();
  Slot& slot = slots_[client.id - 1];
  RankedLock lock(mutex_);
  plat::CurrentClock().WaitUntil(unpinned_, lock.Native(), plat::kForever,
                                 [&] { return slot.pins.load() == 0; });
}

void ClientTable::Remove(ClientRecord& client) {
  std::unique_ptr<ClientRecord> gone;
  RankedLock lock(mutex_);
  gone = std::move(slots_[client.id - 1].record);
}

void ClientTable::WakeDisconnect() {
  // The table lock orders the wake after the disconnect's test.
  RankedLock lock(mutex_);
  unpinned_.notify_all();
}

int ClientTable::PinClientsOf(const DeviceContext* ctx,
                              std::array<ClientRecord*, kClientSlots>& out,
                              std::uint64_t* generation) {
  int count = 0;
  RankedLock lock(mutex_);
  if (generation != nullptr) *generation = generation_.load();
  for (Slot& slot : slots_) {
    ClientRecord* c = slot.record.get();
    if (c != nullptr && c->state == ClientState::kConnected && c->context == ctx) {
      slot.pins.fetch_add(1);
      out[count++] = c;
    }
  }
  return count;
}

void ClientTable::UnpinAll(std::span<ClientRecord* const> clients) {
  for (ClientRecord* client : clients) Unpin(*client);
}

bool ClientTable::PinAgain(std::span<ClientRecord* const> clients, std::span<const short> ids,
                           std::uint64_t generation) {
  if (generation_.load() != generation) return false;
  std::size_t pinned = 0;
  for (; pinned < clients.size(); ++pinned) {
    // The slot's record now; the same address could be a later connection's,
    // which the generation tells apart below.
    ClientRecord* now = Pin(ids[pinned]);
    if (now == clients[pinned]) continue;
    if (now != nullptr) Unpin(*now);
    break;
  }
  // Read after the pins: a change done meanwhile shows, and one under way is
  // one the pins come before.
  if (pinned == clients.size() && generation_.load() == generation) return true;
  for (std::size_t i = 0; i < pinned; ++i) UnpinSlot(slots_[ids[i] - 1]);
  return false;
}

int ClientTable::ConnectedCount() {
  RankedLock lock(mutex_);
  int count = 0;
  for (const Slot& slot : slots_) {
    count += slot.record && slot.record->state == ClientState::kConnected;
  }
  return count;
}

int ClientTable::ConnectedCountOf(const DeviceContext* ctx) {
  RankedLock lock(mutex_);
  int count = 0;
  for (const Slot& slot : slots_) {
    const ClientRecord* c = slot.record.get();
    count += c != nullptr && c->state == ClientState::kConnected && c->context == ctx;
  }
  return count;
}

int ClientTable::PinsOf(short id) {
  const int slot = SlotOf(id);
  return slot < 0 ? 0 : slots_[slot].pins.load();
}

DeviceContext* ClientTable::PinContextOf(const ClientRecord& client) {
  RankedLock lock(mutex_);
  // While it is the client's context the client holds a share: it is alive.
  return client.context != nullptr ? Pins().Pin(client.context->UserValue()) : nullptr;
}

ClientContextPin::ClientContextPin(const ClientRecord& client)
    : ctx_(Clients().PinContextOf(client)) {}

ClientContextPin::~ClientContextPin() {
  if (ctx_ != nullptr) Pins().Unpin(ctx_->id);
}

}  // namespace qbx::rp1210
