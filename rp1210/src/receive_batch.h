#pragma once
// What a driver's dispatcher keeps for the length of its batch of frames.
//
// On a dispatcher (a thread with a platform deferral batch open) the messages
// of a batch are held back per client on the dispatching thread and go into
// the client's ring under one hold of its receive lock when the batch ends,
// followed by one wake of its reader: a reader that takes message after
// message then meets the dispatcher on the lock once a batch, not once a
// message. The context a message is for and that context's clients are pinned
// at their first message of the batch and stay pinned until it ends (within a
// few frames' decoding), not pinned and unpinned for every message.
// Elsewhere (echo copies on other threads, the serial transports) a message
// goes into the ring at once, under pins of its own.
//
// The batch's pins are let go of before anything of the batch is told to a
// window (whose handler may call back into the library, even disconnect), and
// before the dispatching thread itself waits for pins.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

#include "client_table.h"

namespace qbx::rp1210 {

struct ClientRecord;
struct DeviceContext;
struct ReceiveBatch;

// echoByte: -1 for none, else the byte put after the timestamp;
// kEchoByClient: the client's echo switch decides (0 when on, none when off),
// read under its receive lock when the message enters its ring, or when a
// dispatcher holds it back (the switch changes only with a flush of the ring,
// which discards what was held back before it).
inline constexpr int kEchoByClient = -2;

// A context pinned for received messages and the connected clients it had
// when they were pinned. A batch's entry remembers its clients after its end,
// so the next batch pins them again without the client table's lock while the
// table's generation says they still are the context's.
struct PinnedContext {
  std::uint64_t id = 0;
  DeviceContext* ctx = nullptr;  // nullptr: not pinned
  const std::atomic<bool>* retired = nullptr;
  bool clientsPinned = false;
  // The client table's generation the clients were found at; clientCount
  // is -1 until they were.
  std::uint64_t generation = 0;
  int clientCount = -1;
  std::array<ClientRecord*, kClientSlots> clients;
  std::array<short, kClientSlots> ids;
};

// The context of a received message (by the mailbox's user value) and its
// clients, pinned for the calling dispatcher's batch, or for the life of this
// object where no batch is open.
class ReceivePins {
 public:
  explicit ReceivePins(const void* userValue);
  ~ReceivePins();
  ReceivePins(const ReceivePins&) = delete;
  ReceivePins& operator=(const ReceivePins&) = delete;
  explicit operator bool() const { return pinned_ != nullptr; }
  DeviceContext& Context() const { return *pinned_->ctx; }
  // The context's connected clients, in slot order, as they are now: pinned
  // again when connects, disconnects or moves changed them since.
  std::span<ClientRecord* const> ConnectedClients();
  // Queues a message (echo-off layout) for one of those clients that
  // accepted it, as QueueForClient with the client's echo switch.
  bool Queue(ClientRecord& client, std::span<const std::uint8_t> message);
  // As ArrivalTick, from the batch found when pinning.
  std::uint32_t Tick() const;

 private:
  PinnedContext* pinned_ = nullptr;
  // The calling thread's batch, open when pinning (nullptr: none): not
  // looked up again for each use.
  ReceiveBatch* batch_ = nullptr;
  bool own_ = false;  // pins of this message alone, let go of by the destructor
  // Made only for pins of its own: a batch's message spends nothing on it.
  union {
    PinnedContext local_;
  };
};

// Queues message (timestamp first, no echo byte) for a pinned client whose
// filters accepted it. True when it went at once into the empty queue of a
// client with a window, which the caller then tells (after letting go of its
// pins); a held-back message's batch tells the window itself.
bool QueueForClient(ClientRecord& client, std::span<const std::uint8_t> message, int echoByte);

// The tick of a received message's arrival. On a dispatcher, one reading of
// the clock per batch serves every message of it (they came in one read of
// the adapter, and the batch ends within a few frames' decoding); elsewhere
// the clock now.
std::uint32_t ArrivalTick();

// Before the calling thread tells a window anything: the end of its batch
// now (what it holds back goes into the rings, its pins go, its windows are
// told). Nothing when it has no batch open. With no lock held.
void SettleReceiveBatch();

// Before the calling thread waits for pins: its batch's pins go (what it holds
// back stays for the batch's end). Takes only locks ranked above the context's.
void DropBatchPins();

// How long, in real time, a dispatcher that finds a reading client's ring
// full waits at most for its reader to make room (20 ms); tests on a loaded
// machine lengthen it.
std::chrono::milliseconds RoomWait();
void SetRoomWait(std::chrono::milliseconds wait);

}  // namespace qbx::rp1210
