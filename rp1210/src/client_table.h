#pragma once
// The client records and the table of 16 clients (id = slot + 1).
//
// A slot goes free -> connecting (reserved before any adapter work, so a
// seventeenth connect disturbs nothing) -> connected -> disconnecting -> free.
// Every export working on a client, and every delivery of the receive fan-out,
// pins the client under the table lock; pins succeed only while it is
// connected. A disconnect marks it disconnecting, wakes everything that waits
// for it, waits for its pins to drain and only then frees it.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <span>

#include "client_ring.h"
#include "lock_rank.h"
#include "qbx/platform/window_message.h"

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
  int pins = 0;
  DeviceContext* context = nullptr;

  // Read without locks by the exports and the fan-out.
  std::atomic<bool> disconnecting{false};
  std::atomic<bool> receiveOn{true};
  std::atomic<bool> echo{false};
  std::atomic<bool> passAll{false};
  std::atomic<bool> hardwareFault{false};
  std::atomic<std::uint32_t> lastActivity{0};

  // Filters (filter lock), then the ring (receive lock).
  RankedMutex filterLock{LockRank::kFilter, "filter"};
  RankedMutex receiveLock{LockRank::kReceive, "receive"};
  // Signalled under the receive lock when the ring gains a message, an error
  // is pending, the status changes or the client disconnects.
  std::condition_variable receiveChanged;
  ClientRing ring;
  int pendingError = 0;
  bool statusChanged = false;
};

class ClientTable {
 public:
  // Puts a connecting record into the lowest free slot: its id, or 131.
  short Reserve(std::unique_ptr<ClientRecord> record);
  // The connect succeeded: pins may be taken from now on.
  void Publish(ClientRecord& client, DeviceContext* ctx);
  // The connect failed: frees the slot.
  void Abandon(ClientRecord& client);

  // Starts a disconnect: the connected client of id, now disconnecting (no
  // new pins), or nullptr.
  ClientRecord* BeginDisconnect(short id);
  void AwaitUnpinned(ClientRecord& client);
  // Frees a disconnected client's slot and record.
  void Remove(ClientRecord& client);

  // Pins the connected client of id; nullptr for none.
  ClientRecord* Pin(short id);
  void Unpin(ClientRecord& client);
  // Pins the connected clients of a context, in slot order.
  int PinClientsOf(const DeviceContext* ctx, std::array<ClientRecord*, kClientSlots>& out);
  void UnpinAll(std::span<ClientRecord* const> clients);

  // Connected clients, and those of one context.
  int ConnectedCount();
  int ConnectedCountOf(const DeviceContext* ctx);
  // Pins held now on the client of id, whatever its state (inspection).
  int PinsOf(short id);

 private:
  void UnpinLocked(ClientRecord& client);

  RankedMutex mutex_{LockRank::kClientTable, "client table"};
  std::condition_variable unpinned_;
  std::array<std::unique_ptr<ClientRecord>, kClientSlots> slots_;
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
  ClientRecord* client_;
};

}  // namespace qbx::rp1210
