#include "receive_batch.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "client_table.h"
#include "formats.h"
#include "lock_rank.h"
#include "qbx/platform/byte_order.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/counters.h"
#include "qbx/platform/deferred.h"
#include "qbx/platform/window_message.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {

namespace {

// Held back for one client, the batch goes into its ring early once it holds
// this much: a batch of long messages must not reach a small ring all at once.
constexpr std::size_t kHeldBackLimit = 2048;
// Each held-back message: its echo byte rule, its length (2 bytes, least
// significant first), then its bytes.
constexpr std::size_t kEntryHead = 3;

// Messages dropped for lack of room in a client's queue, for whoever measures
// the receive path (each client learns of its own by 139).
std::atomic<std::uint64_t>& QueueDrops() {
  static std::atomic<std::uint64_t>& c = plat::ProcessCounter(plat::kClientQueueDrops);
  return c;
}

// Under the client's receive lock: one message into its ring. True when it
// went into an empty ring.
bool QueueLocked(ClientRecord& client, std::span<const std::uint8_t> message, int echoByte) {
  if (echoByte == kEchoByClient) echoByte = client.echo ? 0 : -1;
  // An echo copy for a client whose echo went off since its send would not
  // fit the layout of the queue.
  if (echoByte > 0 && !client.echo) return false;
  const std::uint8_t echo[1] = {static_cast<std::uint8_t>(echoByte)};
  const auto head = message.first(kRxTimestampLength);
  const auto rest = message.subspan(kRxTimestampLength);
  const ClientRing::Offer offer =
      echoByte < 0 ? client.ring.Write({head, rest})
                   : client.ring.Write({head, std::span<const std::uint8_t>(echo), rest});
  if (offer == ClientRing::Offer::kDropped) {
    client.pendingError = kErrRxQueueFull;
    QueueDrops().fetch_add(1, std::memory_order_relaxed);
  }
  return offer == ClientRing::Offer::kIntoEmpty;
}

// What a dispatching thread's batch holds back for one client slot.
struct HeldBack {
  std::uint64_t serial = 0;   // the connection the messages are for
  std::uint32_t flushes = 0;  // the ring's flush count when they came
  bool tellWindow = false;    // one went into an empty ring this batch
  bool deferred = false;      // its commit is due when the open batch ends
  std::vector<std::uint8_t> bytes;
};

using HeldBackTable = std::array<HeldBack, kClientSlots>;

// The calling thread's, one per slot; each keeps its room, so a warm
// dispatcher allocates nothing per message. Reached through an initial-exec
// pointer (as the lock-rank checker's state): the owner, a thread-local of
// the dynamic kind, is touched once a thread, not several times a message.
thread_local std::unique_ptr<HeldBackTable> tHeldBackOwned;
thread_local HeldBackTable* tHeldBack __attribute__((tls_model("initial-exec"))) = nullptr;

HeldBack& HeldBackOf(std::size_t slot) {
  HeldBackTable* table = tHeldBack;
  if (table == nullptr) {
    tHeldBackOwned = std::make_unique<HeldBackTable>();
    table = tHeldBack = tHeldBackOwned.get();
  }
  return (*table)[slot];
}

// Puts what is held back for the pinned client into its ring, under one hold
// of its receive lock, and wakes its reader.
void Commit(ClientRecord& client, HeldBack& held) {
  bool intoEmpty = false;
  {
    RankedLock lock(client.receiveLock);
    // A flush since they came took them with it.
    if (client.ring.Flushes() == held.flushes) {
      for (std::size_t at = 0; at < held.bytes.size();) {
        const int echoByte = static_cast<std::int8_t>(held.bytes[at]);
        const std::size_t length = plat::Le16(&held.bytes[at + 1]);
        const std::span<const std::uint8_t> message(&held.bytes[at + kEntryHead], length);
        intoEmpty = QueueLocked(client, message, echoByte) || intoEmpty;
        at += kEntryHead + length;
      }
    }
  }
  held.bytes.clear();
  held.tellWindow = held.tellWindow || intoEmpty;
  client.receiveChanged.notify_all();
}

// The end of the batch for one slot. The client is named by slot and
// connection: by now it may have disconnected (its messages go nowhere) or its
// slot gone to another client (which must not get them).
void CommitHeldBack(std::uintptr_t slot) {
  lockrank::DriverCallbackScope scope;
  HeldBack& held = HeldBackOf(slot);
  held.deferred = false;
  ClientTable& table = Clients();
  ClientRecord* client = table.Pin(static_cast<short>(slot + 1));
  if (client == nullptr || client->serial != held.serial) {
    held.bytes.clear();
    held.tellWindow = false;
    if (client != nullptr) table.Unpin(*client);
    return;
  }
  if (!held.bytes.empty()) Commit(*client, held);
  const bool tell = held.tellWindow && client->window != 0;
  held.tellWindow = false;
  const plat::WindowHandle window = client->window;
  const unsigned message = client->messageId;
  table.Unpin(*client);
  // After the pin: the window's handler may call back into the library.
  if (tell) plat::PostMessage(window, message, 0, 0);
}

// Holds the message back for the end of the calling thread's batch; false,
// and nothing held, when the thread has no batch open.
bool HoldBack(ClientRecord& client, std::span<const std::uint8_t> message, int echoByte) {
  const auto slot = static_cast<std::size_t>(client.id - 1);
  // A message too long for the entry's length field goes to the ring, which
  // refuses it.
  if (message.size() > 0xFFFF) return false;
  HeldBack& held = HeldBackOf(slot);
  // Deferred at the slot's first message of a batch only: its commit clears
  // the mark, so the batch's list is not searched for every message.
  if (!held.deferred) {
    if (!plat::DeferOnce(&CommitHeldBack, slot)) return false;
    held.deferred = true;
  }
  const std::uint32_t flushes = client.ring.Flushes();
  if (held.serial != client.serial || held.flushes != flushes) {
    // Messages for an earlier client of the slot, or from before a flush of
    // this client's ring: gone, as they would be from the ring.
    held.bytes.clear();
    held.tellWindow = held.serial == client.serial && held.tellWindow;
    held.serial = client.serial;
    held.flushes = flushes;
  }
  if (held.bytes.size() + kEntryHead + message.size() > kHeldBackLimit && !held.bytes.empty()) {
    Commit(client, held);
  }
  const std::size_t at = held.bytes.size();
  held.bytes.resize(at + kEntryHead + message.size());
  held.bytes[at] = static_cast<std::uint8_t>(static_cast<std::int8_t>(echoByte));
  plat::PutLe16(&held.bytes[at + 1], static_cast<std::uint16_t>(message.size()));
  std::memcpy(&held.bytes[at + kEntryHead], message.data(), message.size());
  return true;
}

// The calling dispatcher's reading of the clock for its batch.
struct BatchTick {
  bool valid = false;
  std::uint32_t tick = 0;
};
// Initial-exec, as the lock-rank checker's: read for every message.
thread_local BatchTick tBatchTick __attribute__((tls_model("initial-exec"))) = {};

void ForgetBatchTick(std::uintptr_t) {
  tBatchTick.valid = false;
}

}  // namespace

std::uint32_t ArrivalTick() {
  if (tBatchTick.valid) return tBatchTick.tick;
  const std::uint32_t now = plat::TickCount();
  // Read again in the next batch (or after a flush of this one).
  if (plat::DeferOnce(&ForgetBatchTick, 0)) tBatchTick = BatchTick{true, now};
  return now;
}

bool QueueForClient(ClientRecord& client, std::span<const std::uint8_t> message, int echoByte) {
  if (HoldBack(client, message, echoByte)) return false;
  RankedLock lock(client.receiveLock);
  const bool intoEmpty = QueueLocked(client, message, echoByte);
  client.receiveChanged.notify_all();
  return intoEmpty && client.window != 0;
}

}  // namespace qbx::rp1210
