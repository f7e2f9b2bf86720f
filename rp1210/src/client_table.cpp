#include "client_table.h"

#include "context_pins.h"
#include "device_context.h"
#include "qbx/platform/clock.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {

namespace {

int SlotOf(short id) {
  return id >= 1 && id <= kClientSlots ? id - 1 : -1;
}

}  // namespace

short ClientTable::Reserve(std::unique_ptr<ClientRecord> record) {
  RankedLock lock(mutex_);
  for (int slot = 0; slot < kClientSlots; ++slot) {
    if (slots_[slot]) continue;
    record->id = static_cast<short>(slot + 1);
    record->state = ClientState::kConnecting;
    slots_[slot] = std::move(record);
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
  ++client.pins;
}

void ClientTable::Abandon(ClientRecord& client) {
  std::unique_ptr<ClientRecord> gone;
  RankedLock lock(mutex_);
  gone = std::move(slots_[client.id - 1]);
}

ClientRecord* ClientTable::BeginDisconnect(short id) {
  const int slot = SlotOf(id);
  if (slot < 0) return nullptr;
  RankedLock lock(mutex_);
  ClientRecord* client = slots_[slot].get();
  if (client == nullptr || client->state != ClientState::kConnected) return nullptr;
  client->state = ClientState::kDisconnecting;
  client->disconnecting = true;
  return client;
}

void ClientTable::AwaitUnpinned(ClientRecord& client) {
  RankedLock lock(mutex_);
  plat::CurrentClock().WaitUntil(unpinned_, lock.Native(), plat::kForever,
                                 [&] { return client.pins == 0; });
}

void ClientTable::Remove(ClientRecord& client) {
  std::unique_ptr<ClientRecord> gone;
  RankedLock lock(mutex_);
  gone = std::move(slots_[client.id - 1]);
}

ClientRecord* ClientTable::Pin(short id) {
  const int slot = SlotOf(id);
  if (slot < 0) return nullptr;
  RankedLock lock(mutex_);
  ClientRecord* client = slots_[slot].get();
  if (client == nullptr || client->state != ClientState::kConnected) return nullptr;
  ++client->pins;
  return client;
}

void ClientTable::UnpinLocked(ClientRecord& client) {
  if (--client.pins == 0 && client.state == ClientState::kDisconnecting) unpinned_.notify_all();
}

void ClientTable::Unpin(ClientRecord& client) {
  RankedLock lock(mutex_);
  UnpinLocked(client);
}

int ClientTable::PinClientsOf(const DeviceContext* ctx,
                              std::array<ClientRecord*, kClientSlots>& out) {
  int count = 0;
  RankedLock lock(mutex_);
  for (auto& slot : slots_) {
    if (slot && slot->state == ClientState::kConnected && slot->context == ctx) {
      ++slot->pins;
      out[count++] = slot.get();
    }
  }
  return count;
}

void ClientTable::UnpinAll(std::span<ClientRecord* const> clients) {
  RankedLock lock(mutex_);
  for (ClientRecord* client : clients) UnpinLocked(*client);
}

int ClientTable::ConnectedCount() {
  RankedLock lock(mutex_);
  int count = 0;
  for (auto& slot : slots_) count += slot && slot->state == ClientState::kConnected;
  return count;
}

int ClientTable::ConnectedCountOf(const DeviceContext* ctx) {
  RankedLock lock(mutex_);
  int count = 0;
  for (auto& slot : slots_) {
    count += slot && slot->state == ClientState::kConnected && slot->context == ctx;
  }
  return count;
}

int ClientTable::PinsOf(short id) {
  const int slot = SlotOf(id);
  if (slot < 0) return 0;
  RankedLock lock(mutex_);
  return slots_[slot] ? slots_[slot]->pins : 0;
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

ClientPin::ClientPin(short id) : client_(Clients().Pin(id)) {}

ClientPin::~ClientPin() {
  if (client_ != nullptr) Clients().Unpin(*client_);
}

ClientTable& Clients() {
  static ClientTable& table = *new ClientTable;
  return table;
}

}  // namespace qbx::rp1210
