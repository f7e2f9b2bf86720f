#pragma once
// The client records and the table of 16 clients (id = slot + 1).
//
// A slot goes free -> connecting (reserved before any adapter work, so a
// seventeenth connect disturbs nothing) -> connected -> disconnecting -> free.
// Every export working on a client, and every delivery of the receive fan-out,
// pins the client; pins succeed only while it is connected. A pin by id is a
// count in the slot, taken without the table lock (a read per message must not
// queue behind the fan-out for it). A disconnect marks it disconnecting (no
// new pins), wakes everything that waits for it, waits for its pins to drain
// and only then frees it.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "client_ring.h"
#include "filters.h"
#include "lock_rank.h"
#include "qbx/platform/sync.h"
#include "qbx/platform/window_message.h"
#include "send_lock.h"

namespace qbx::rp1210 {

struct DeviceContext;

inline constexpr int kClientSlots = 16;

enum class ClientState { kConnecting, kConnected, kDisconnecting };

struct ClientRecord {
  short id = 0;
  plat::WindowHandle window = 0;
  unsigned messageId = 0;  // MessageString: new data in an empty ring
  unsigned errorId = 0;    // ErrorString: notifications and address loss
  // Decided from the vendor INI at this client's connect; the library-wide
  // switch may change with later connects.
  bool heartbeat = false;

  // Guarded by the client-table lock.
  ClientState state = ClientState::kConnecting;
  DeviceContext* context = nullptr;
  // This connection among all that used the slot (an id names a slot, and a
  // slot is reused); set when the slot is reserved, before any pin.
  std::uint64_t serial = 0;

  // Read without locks by the exports and the fan-out.
  std::atomic<bool> disconnecting{false};
  std::atomic<bool> receiveOn{true};
  std::atomic<bool> echo{false};
  std::atomic<bool> passAll{false};
  std::atomic<bool> hardwareFault{false};
  std::atomic<std::uint32_t> lastActivity{0};
  // Status of the client's last completed message (a blocking send reports
  // its own message's status, not this).
  std::atomic<int> lastTransmitStatus{0};

  // One command of this client at a time. Commands never take the send
  // lock (only command 15's rebuild does), so the client's sends queue while
  // a command runs.
  RankedMutex commandLock{LockRank::kCommand, "command"};
  // One send of this client at a time; taken before the context lock.
  SendLock sendLock;

  // Filters (filter lock), then the ring (receive lock).
  RankedMutex filterLock{LockRank::kFilter, "filter"};
  RankedMutex receiveLock{LockRank::kReceive, "receive"};
  FilterList filters;  // filter lock; newest first
  // Signalled (NotifyReceive) when the ring gains messages (on a driver's
  // dispatcher once per batch of frames, after the receive lock), an error is
  // pending, the status changes, the client disconnects (under the receive
  // lock) or a read made room. Readers wait on the count, a dispatcher
  // waiting for room on the condition variable.
  std::condition_variable receiveChanged;
  plat::ChangeCount receiveMoved;
  void NotifyReceive() {
    receiveChanged.notify_all();
    receiveMoved.Move();
  }
  ClientRing ring;
  int pendingError = 0;
  bool statusChanged = false;
  // A dispatcher that finds the ring full of a client that reads gives its
  // reader, woken but not yet run, a turn before dropping (receive lock): the
  // readers waiting in a blocking read, whether the client read yet, the room
  // the dispatcher waits for (0: none; a read that leaves that much wakes it),
  // and whether its last wait ran out (no more until the client reads again).
  int blockedReaders = 0;
  bool hasRead = false;
  std::size_t roomWanted = 0;
  bool roomWaitSpent = false;

  // The heartbeat thread (heartbeat.h) when `heartbeat`; it waits on
  // heartbeatWake under the receive lock, and heartbeatStop ends it.
  std::thread heartbeatThread;
  std::condition_variable heartbeatWake;
  bool heartbeatStop = false;  // receive lock
};

class ClientTable {
 public:
  // Puts a connecting record into the lowest free slot: its id, or 131.
  short Reserve(std::unique_ptr<ClientRecord> record);
  // The connect succeeded: pins may be taken from now on. The client comes
  // back pinned once for the connect, which unpins it when done with it.
  void Publish(ClientRecord& client, DeviceContext* ctx);
  // The connect failed: frees the slot.
  void Abandon(ClientRecord& client);

  // Starts a disconnect: the connected client of id, now disconnecting (no
  // new pins), or nullptr.
  ClientRecord* BeginDisconnect(short id);
  void AwaitUnpinned(ClientRecord& client);
  // Frees a disconnected client's slot and record.
  void Remove(ClientRecord& client);

  // Pins the connected client of id; nullptr for none. Takes no lock.
  // Inline (forced where a read pins: the compiler would call it in the read,
  // whose budget the lock takes), as Unpin.
  ClientRecord* Pin(short id) {
    return id >= 1 && id <= kClientSlots ? PinSlot(slots_[static_cast<std::size_t>(id - 1)])
                                         : nullptr;
  }
  // Takes the table lock only when the client's disconnect may be waiting.
  void Unpin(ClientRecord& client) { UnpinSlot(slots_[client.id - 1]); }
  // Pins the connected clients of a context, in slot order. generation, when
  // given, is set to the table's generation they were found at.
  int PinClientsOf(const DeviceContext* ctx, std::array<ClientRecord*, kClientSlots>& out,
                   std::uint64_t* generation = nullptr);
  void UnpinAll(std::span<ClientRecord* const> clients);
  // Pins again, without the table lock, the clients (of ids) PinClientsOf
  // found at generation and that were let go of since: true when each is
  // still connected and the generation is still that (they are the context's
  // clients still); else pins none. The records are not touched.
  bool PinAgain(std::span<ClientRecord* const> clients, std::span<const short> ids,
                std::uint64_t generation);

  // Connected clients, and those of one context.
  int ConnectedCount();
  int ConnectedCountOf(const DeviceContext* ctx);
  // Pins held now on the slot of id, whatever its state (inspection).
  int PinsOf(short id);
  // Pins (ContextPins) the context the client uses now; nullptr when it has
  // none or that one is being released.
  DeviceContext* PinContextOf(const ClientRecord& client);

  // Moves a connected client to another context (or none, between the two
  // halves of a rebuild). The filter lock is held too: the fan-out's filter
  // test reads the context under it.
  void MoveToContext(ClientRecord& client, DeviceContext* ctx) {
    RankedLock lock(mutex_);
    RankedLock filters(client.filterLock);
    client.context = ctx;
    generation_.fetch_add(1);
  }
  // Counts the changes of which clients are connected to which context
  // (connects, disconnects, moves): a dispatcher that pinned a context's
  // clients for its batch keeps them while this stays what it was.
  std::uint64_t Generation() const { return generation_.load(); }
  // Connected clients whose context satisfies pred(const DeviceContext*).
  template <typename Pred>
  int ConnectedCountWhere(Pred pred) {
    RankedLock lock(mutex_);
    int count = 0;
    for (auto& slot : slots_) {
      const ClientRecord* c = slot.record.get();
      count += c != nullptr && c->state == ClientState::kConnected && c->context != nullptr &&
               pred(static_cast<const DeviceContext*>(c->context));
    }
    return count;
  }

 private:
  struct Slot {
    std::unique_ptr<ClientRecord> record;  // table lock
    // The record while it is connected, else null: what a pin may reach.
    // Set and cleared under the table lock, read without it.
    std::atomic<ClientRecord*> pinnable{nullptr};
    // Pins of the slot's connected record, and for a moment the pins of
    // callers that then found it not connected. A disconnect waits for 0.
    std::atomic<int> pins{0};
  };
  // A ClientPin keeps its slot: its release finds it without the table.
  friend class ClientPin;

  ClientRecord* PinSlot(Slot& slot);
  // True when the pin dropped was the last of a slot whose record is not
  // pinnable any more: the one a disconnect may wait for.
  [[gnu::always_inline]] static bool DropPin(Slot& slot) {
    return slot.pins.fetch_sub(1) == 1 && slot.pinnable.load() == nullptr;
  }
  void UnpinSlot(Slot& slot) {
    if (DropPin(slot)) WakeDisconnect();
  }
  void WakeDisconnect();

  RankedMutex mutex_{LockRank::kClientTable, "client table"};
  std::condition_variable unpinned_;
  std::array<Slot, kClientSlots> slots_;
  std::uint64_t serials_ = 0;                 // table lock
  std::atomic<std::uint64_t> generation_{0};  // changed under the table lock
};

// The count goes up before the record is looked at, and a disconnect clears
// the record before it looks at the count (both sequentially consistent): a
// pin that found the record is one the disconnect waits for, and one taken
// after the disconnect finds none and never touches the record.
[[gnu::always_inline]] inline ClientRecord* ClientTable::PinSlot(Slot& slot) {
  slot.pins.fetch_add(1);
  ClientRecord* client = slot.pinnable.load();
  if (client == nullptr) UnpinSlot(slot);
  return client;
}

// The context of a pinned client, pinned for the duration of one export: a
// rebuild may move the client to another context and release the old one, so
// an export never keeps client->context beyond the table lock.
class ClientContextPin {
 public:
  explicit ClientContextPin(const ClientRecord& client);
  ~ClientContextPin();
  ClientContextPin(const ClientContextPin&) = delete;
  ClientContextPin& operator=(const ClientContextPin&) = delete;
  explicit operator bool() const { return ctx_ != nullptr; }
  DeviceContext& operator*() const { return *ctx_; }
  DeviceContext* operator->() const { return ctx_; }

 private:
  DeviceContext* ctx_;
};

// A pin for the duration of one export.
class ClientPin {
 public:
  explicit ClientPin(short id);
  ~ClientPin();
  ClientPin(const ClientPin&) = delete;
  ClientPin& operator=(const ClientPin&) = delete;
  explicit operator bool() const { return client_ != nullptr; }
  ClientRecord& operator*() const { return *client_; }
  ClientRecord* operator->() const { return client_; }

 private:
  ClientRecord* client_ = nullptr;
  ClientTable::Slot* slot_ = nullptr;  // set with client_
};

// The library's client table. Created at first use and never destroyed:
// driver callbacks and worker threads may still run while the process ends.
// Inline (forced: the compiler would call it): the receive path and every
// read reach it for every message.
[[gnu::always_inline]] inline ClientTable& Clients() {
  static ClientTable& table = *new ClientTable;
  return table;
}

// Inline (forced for the same reason), as Pin: every read takes one.
[[gnu::always_inline]] inline ClientPin::ClientPin(short id) {
  if (id < 1 || id > kClientSlots) return;
  ClientTable& table = Clients();
  ClientTable::Slot& slot = table.slots_[static_cast<std::size_t>(id - 1)];
  client_ = table.PinSlot(slot);
  slot_ = &slot;
}

[[gnu::always_inline]] inline ClientPin::~ClientPin() {
  if (client_ != nullptr && ClientTable::DropPin(*slot_)) Clients().WakeDisconnect();
}

}  // namespace qbx::rp1210
