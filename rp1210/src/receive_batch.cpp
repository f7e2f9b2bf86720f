#include "receive_batch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "client_table.h"
#include "context_pins.h"
#include "formats.h"
#include "lock_rank.h"
#include "qbx/platform/byte_order.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/counters.h"
#include "qbx/platform/deferred.h"
#include "qbx/platform/short_copy.h"
#include "qbx/platform/window_message.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {

namespace {

// Held back for one client, the batch goes into its ring early once it holds
// this much: a batch of long messages must not reach a small ring all at once.
constexpr std::size_t kHeldBackLimit = 2048;
// Each held-back message as the ring keeps it: its length (2 bytes, least
// significant first), then its bytes, the echo byte in its place.
constexpr std::size_t kEntryHead = 2;
// A slot's room: the limit, and past it the longest message there is (an
// echo copy of the longest, with its echo byte).
constexpr std::size_t kHeldBackRoom = kHeldBackLimit + kEntryHead + kMaxReadMessage + kRxEchoLength;
// Contexts a dispatcher keeps pinned for its batch at once (an adapter's
// channels); a message of one more pins its context for itself.
constexpr int kBatchContexts = 4;

// Messages dropped for lack of room in a client's queue, for whoever measures
// the receive path (each client learns of its own by 139).
std::atomic<std::uint64_t>& QueueDrops() {
  static std::atomic<std::uint64_t>& c = plat::ProcessCounter(plat::kClientQueueDrops);
  return c;
}

// The echo byte a message gets in a client's queue with its echo switch as
// it is (-1: none). False for an echo copy of a client whose echo went off
// since its send: it would not fit the layout of the queue.
bool ResolveEcho(int& echoByte, bool echo) {
  if (echoByte == kEchoByClient) echoByte = echo ? 0 : -1;
  return echoByte <= 0 || echo;
}

// Under the client's receive lock: one message into its ring. True when it
// went into an empty ring.
bool QueueLocked(ClientRecord& client, std::span<const std::uint8_t> message, int echoByte) {
  if (!ResolveEcho(echoByte, client.echo)) return false;
  const ClientRing::Offer offer =
      echoByte < 0
          ? client.ring.Write(message)
          : client.ring.Write(message, kRxTimestampLength, static_cast<std::uint8_t>(echoByte));
  if (offer == ClientRing::Offer::kDropped) {
    client.pendingError = kErrRxQueueFull;
    QueueDrops().fetch_add(1, std::memory_order_relaxed);
  }
  return offer == ClientRing::Offer::kIntoEmpty;
}

// How long a dispatcher waits at most, in real time, for a reader woken but
// not yet run to make room: a machine that stalls a moment sends the messages
// of that moment in one burst, which can fill a queue its reader empties at
// ten times the rate they come.
std::atomic<std::chrono::milliseconds::rep> gRoomWaitMs{20};

// Under the client's receive lock (lk): when a message of length bytes does
// not fit its ring, waits for room if the client reads (a reader waits in a
// blocking read, woken and not yet run, or it read before). One wait that runs
// out is the last until the client reads again: a client that stopped reading
// keeps the dispatcher no longer, and one that never read not at all. A
// message longer than the whole ring takes it never: no wait.
void AwaitRoom(ClientRecord& client, std::unique_lock<std::mutex>& lk, std::size_t length) {
  if (client.ring.Fits(length) || length + 2 >= client.ring.Size()) return;
  if ((client.blockedReaders == 0 && !client.hasRead) || client.roomWaitSpent ||
      client.disconnecting) {
    return;
  }
  static std::atomic<std::uint64_t>& waits = plat::ProcessCounter(plat::kClientRoomWaits);
  waits.fetch_add(1, std::memory_order_relaxed);
  // Half the ring, so that reader and dispatcher take turns by the batch.
  const std::size_t want = std::max(length, client.ring.Size() / 2);
  const std::uint32_t flushes = client.ring.Flushes();
  client.roomWanted = want;
  client.NotifyReceive();
  const bool room =
      client.receiveChanged.wait_until(lk, std::chrono::steady_clock::now() + RoomWait(), [&] {
        return client.ring.Fits(want) || client.disconnecting || client.ring.Flushes() != flushes;
      });
  client.roomWanted = 0;
  if (!room) client.roomWaitSpent = true;
}

// Under the client's receive lock (lk): held-back entries into its ring, in
// one copy when they all fit, else one by one as they would have come, each
// waiting for room while the client's reader is due (a flush meanwhile takes
// the rest with it). True when the first went into an empty ring.
bool QueueEntriesLocked(ClientRecord& client, std::unique_lock<std::mutex>& lk,
                        std::span<const std::uint8_t> entries) {
  const ClientRing::Offer offer = client.ring.WriteEntries(entries);
  if (offer != ClientRing::Offer::kDropped) return offer == ClientRing::Offer::kIntoEmpty;
  const std::uint32_t flushes = client.ring.Flushes();
  bool intoEmpty = false;
  for (std::size_t at = 0; at < entries.size();) {
    const std::size_t length = plat::Le16(&entries[at]);
    AwaitRoom(client, lk, length);
    if (client.ring.Flushes() != flushes) break;
    intoEmpty = QueueLocked(client, entries.subspan(at + kEntryHead, length), -1) || intoEmpty;
    at += kEntryHead + length;
  }
  return intoEmpty;
}

// What a dispatching thread's batch holds back for one client slot.
struct HeldBack {
  std::uint64_t serial = 0;   // the connection the messages are for
  std::uint32_t flushes = 0;  // the ring's flush count when they came
  bool tellWindow = false;    // one went into an empty ring this batch
  bool listed = false;        // in the batch's list of slots to commit
  std::size_t used = 0;
  // kHeldBackRoom bytes from the slot's first message on, kept: a warm
  // dispatcher allocates nothing per message.
  std::unique_ptr<std::uint8_t[]> bytes;
};

}  // namespace

// A dispatching thread's batch.
struct ReceiveBatch {
  bool open = false;  // its end is deferred to the platform's batch
  bool tickValid = false;
  std::uint32_t tick = 0;
  // Found once a thread, not once a message: the table lives as long as the
  // process.
  ClientTable* table = &Clients();
  std::array<PinnedContext, kBatchContexts> contexts;
  std::array<HeldBack, kClientSlots> held;
  // The slots holding messages back, in the order of their first.
  std::array<std::uint8_t, kClientSlots> order;
  int listed = 0;
};

namespace {

using Batch = ReceiveBatch;

// The calling thread's, made at its first batch. Reached through an
// initial-exec pointer (as the lock-rank checker's state): the owner, a
// thread-local of the dynamic kind, is touched once a thread, not several
// times a message.
thread_local std::unique_ptr<Batch> tBatchOwned;
thread_local Batch* tBatch __attribute__((tls_model("initial-exec"))) = nullptr;

void EndBatch(std::uintptr_t);

Batch* OpenBatchNow() {
  Batch* b = tBatch;
  if (!plat::DeferOnce(&EndBatch, 0)) return nullptr;
  if (b == nullptr) {
    tBatchOwned.reset(new (std::nothrow) Batch);
    b = tBatch = tBatchOwned.get();
    if (b == nullptr) return nullptr;
  }
  b->open = true;
  return b;
}

// The calling thread's batch with its end deferred; nullptr when the thread
// has no platform batch open (or no memory for its state).
inline Batch* OpenBatch() {
  Batch* b = tBatch;
  return b != nullptr && b->open ? b : OpenBatchNow();
}

std::span<ClientRecord* const> ClientsOf(const PinnedContext& p) {
  return std::span(p.clients.data(), static_cast<std::size_t>(p.clientCount));
}

// Lets go of the context and its clients; which clients they were stays.
void UnpinContext(PinnedContext& p) {
  if (p.ctx == nullptr) return;
  if (p.clientsPinned) Clients().UnpinAll(ClientsOf(p));
  p.clientsPinned = false;
  p.ctx = nullptr;
  Pins().Unpin(p.id);
}

// The batch's pin of the context of userValue, taken at its first message.
// nullptr with gone set when the context is not live (any more); nullptr
// alone when the batch has no room for one more.
PinnedContext* BatchPin(Batch& b, const void* userValue, bool& gone) {
  const std::uint64_t id = ContextPins::IdOf(userValue);
  PinnedContext* unused = nullptr;
  for (PinnedContext& p : b.contexts) {
    if (p.ctx == nullptr) {
      // The context's own entry of an earlier batch, if there is one.
      if (unused == nullptr || (p.id == id && unused->id != id)) unused = &p;
      continue;
    }
    if (p.id != id) continue;
    // Retired since it was pinned: its messages go nowhere, as they would
    // find no pin, and its release need not wait for the batch's end.
    if (!p.retired->load()) return &p;
    UnpinContext(p);
    gone = true;
    return nullptr;
  }
  if (unused == nullptr) return nullptr;
  unused->ctx = Pins().Pin(userValue, &unused->retired);
  if (unused->ctx == nullptr) {
    gone = true;
    return nullptr;
  }
  if (unused->id != id) unused->clientCount = -1;
  unused->id = id;
  return unused;
}

HeldBack* HeldBackFor(Batch& b, std::size_t slot) {
  HeldBack& held = b.held[slot];
  if (!held.bytes) {
    held.bytes.reset(new (std::nothrow) std::uint8_t[kHeldBackRoom]);
    if (!held.bytes) return nullptr;
  }
  if (!held.listed) {
    held.listed = true;
    b.order[static_cast<std::size_t>(b.listed++)] = static_cast<std::uint8_t>(slot);
  }
  return &held;
}

// Puts what is held back for the pinned client into its ring, under one hold
// of its receive lock, and wakes its reader.
void Commit(ClientRecord& client, HeldBack& held) {
  bool intoEmpty = false;
  {
    RankedLock lock(client.receiveLock);
    // A flush since they came took them with it.
    if (client.ring.Flushes() == held.flushes) {
      intoEmpty = QueueEntriesLocked(client, lock.Native(), std::span(held.bytes.get(), held.used));
    }
  }
  held.used = 0;
  held.tellWindow = held.tellWindow || intoEmpty;
  client.NotifyReceive();
}

struct WindowTell {
  plat::WindowHandle window;
  unsigned message;
};

// The end of the batch for one slot; true with tell set when its window is to
// be told. The client is named by slot and connection: by now it may have
// disconnected (its messages go nowhere) or its slot gone to another client
// (which must not get them).
bool CommitSlot(std::size_t slot, HeldBack& held, WindowTell& tell) {
  held.listed = false;
  ClientTable& table = Clients();
  ClientRecord* client = table.Pin(static_cast<short>(slot + 1));
  if (client == nullptr || client->serial != held.serial) {
    held.used = 0;
    held.tellWindow = false;
    if (client != nullptr) table.Unpin(*client);
    return false;
  }
  if (held.used > 0) Commit(*client, held);
  const bool told = held.tellWindow && client->window != 0;
  held.tellWindow = false;
  tell = {client->window, client->messageId};
  table.Unpin(*client);
  return told;
}

// The end of the calling thread's batch (or a settling of it before its end):
// the held-back messages into their rings, the pins let go of, and only then
// the windows told, whose handlers may call back into the library.
void EndBatch(std::uintptr_t) {
  Batch* b = tBatch;
  if (b == nullptr) return;
  lockrank::DriverCallbackScope scope;
  b->open = false;
  b->tickValid = false;
  std::array<WindowTell, kClientSlots> tells;
  int told = 0;
  const int listed = b->listed;
  b->listed = 0;
  for (int i = 0; i < listed; ++i) {
    const std::size_t slot = b->order[static_cast<std::size_t>(i)];
    if (CommitSlot(slot, b->held[slot], tells[static_cast<std::size_t>(told)])) ++told;
  }
  for (PinnedContext& p : b->contexts) UnpinContext(p);
  for (int i = 0; i < told; ++i) {
    const WindowTell& t = tells[static_cast<std::size_t>(i)];
    plat::PostMessage(t.window, t.message, 0, 0);
  }
}

// The slot's held-back room made ready for a message of the client's
// connection: made and listed at its first message of the batch, emptied when
// it held messages for an earlier client of the slot or from before a flush
// of this client's ring (gone, as they would be from the ring). False when
// there is no memory for it.
[[gnu::noinline, gnu::cold]] bool ReadyHeldBack(Batch& b, ClientRecord& client,
                                                std::uint32_t flushes) {
  HeldBack* found = HeldBackFor(b, static_cast<std::size_t>(client.id - 1));
  if (found == nullptr) return false;
  HeldBack& held = *found;
  if (held.serial != client.serial || held.flushes != flushes) {
    held.used = 0;
    held.tellWindow = held.serial == client.serial && held.tellWindow;
    held.serial = client.serial;
    held.flushes = flushes;
  }
  return true;
}

// What is held back goes early, before one more message would pass the limit.
[[gnu::noinline, gnu::cold]] void CommitEarly(ClientRecord& client, HeldBack& held) {
  Commit(client, held);
}

// Room for one more entry of length bytes (committing early when it would
// pass the limit), its length written: where its bytes go.
[[gnu::always_inline]] inline std::uint8_t* AddEntry(ClientRecord& client, HeldBack& held,
                                                     std::size_t length) {
  // In a local: the caller's copy could, for all the compiler knows, change
  // what the slot holds.
  std::size_t used = held.used;
  if (used + kEntryHead + length > kHeldBackLimit && used > 0) {
    CommitEarly(client, held);
    used = 0;
  }
  held.used = used + kEntryHead + length;
  std::uint8_t* at = held.bytes.get() + used;
  plat::PutLe16(at, static_cast<std::uint16_t>(length));
  return at + kEntryHead;
}

// A held-back entry with the echo byte after the timestamp.
void AddEchoEntry(ClientRecord& client, HeldBack& held, std::span<const std::uint8_t> message,
                  std::uint8_t echoByte) {
  std::uint8_t* at = AddEntry(client, held, message.size() + kRxEchoLength);
  std::memcpy(at, message.data(), kRxTimestampLength);
  at[kRxTimestampLength] = echoByte;
  plat::CopyShort(at + kRxTimestampLength + kRxEchoLength, message.data() + kRxTimestampLength,
                  message.size() - kRxTimestampLength);
}

// Holds the message back in the open batch b. Kept short for the common
// case, the rest out of line.
[[gnu::always_inline]] inline bool HoldBackIn(Batch& b, ClientRecord& client,
                                              std::span<const std::uint8_t> message, int echoByte) {
  // None is longer; one that were would go to the ring, which refuses it.
  if (message.size() > kMaxReadMessage) return false;
  HeldBack& held = b.held[static_cast<std::size_t>(client.id - 1)];
  const std::uint32_t flushes = client.ring.Flushes();
  // A listed slot has its room.
  if (!held.listed || held.serial != client.serial || held.flushes != flushes) {
    if (!ReadyHeldBack(b, client, flushes)) return false;
  }
  // The layout follows the echo switch as it is now: it changes only together
  // with a flush, read above, so one since then discards these at the commit.
  if (!ResolveEcho(echoByte, client.echo)) return true;
  if (echoByte >= 0) {
    AddEchoEntry(client, held, message, static_cast<std::uint8_t>(echoByte));
  } else {
    plat::CopyShort(AddEntry(client, held, message.size()), message.data(), message.size());
  }
  return true;
}

// Holds the message back for the end of the calling thread's batch; false,
// and nothing held, when the thread has no batch open.
bool HoldBack(ClientRecord& client, std::span<const std::uint8_t> message, int echoByte) {
  Batch* b = OpenBatch();
  return b != nullptr && HoldBackIn(*b, client, message, echoByte);
}

}  // namespace

ReceivePins::ReceivePins(const void* userValue) {
  if (Batch* b = OpenBatch()) {
    batch_ = b;
    bool gone = false;
    pinned_ = BatchPin(*b, userValue, gone);
    if (pinned_ != nullptr || gone) return;
  }
  DeviceContext* ctx = Pins().Pin(userValue);
  if (ctx == nullptr) return;
  std::construct_at(&local_);
  local_.ctx = ctx;
  local_.id = ContextPins::IdOf(userValue);
  own_ = true;
  pinned_ = &local_;
}

ReceivePins::~ReceivePins() {
  if (own_) UnpinContext(local_);
}

std::span<ClientRecord* const> ReceivePins::ConnectedClients() {
  PinnedContext& p = *pinned_;
  ClientTable& table = batch_ != nullptr ? *batch_->table : Clients();
  if (p.clientsPinned) {
    // One load a message tells whether the batch's pins still are the
    // context's clients.
    if (own_ || table.Generation() == p.generation) return ClientsOf(p);
    table.UnpinAll(ClientsOf(p));
    p.clientsPinned = false;
  } else if (p.clientCount >= 0 &&
             table.PinAgain(ClientsOf(p),
                            std::span(p.ids.data(), static_cast<std::size_t>(p.clientCount)),
                            p.generation)) {
    p.clientsPinned = true;
    return ClientsOf(p);
  }
  p.clientCount = table.PinClientsOf(p.ctx, p.clients, &p.generation);
  for (int i = 0; i < p.clientCount; ++i) p.ids[static_cast<std::size_t>(i)] = p.clients[i]->id;
  p.clientsPinned = true;
  return ClientsOf(p);
}

bool ReceivePins::Queue(ClientRecord& client, std::span<const std::uint8_t> message) {
  // A batch's pins mean a batch to hold the message back for, still open.
  if (!own_ && batch_->open && HoldBackIn(*batch_, client, message, kEchoByClient)) return false;
  return QueueForClient(client, message, kEchoByClient);
}

std::uint32_t ReceivePins::Tick() const {
  if (batch_ != nullptr && batch_->tickValid) return batch_->tick;
  return ArrivalTick();
}

std::uint32_t ArrivalTick() {
  const Batch* known = tBatch;
  if (known != nullptr && known->tickValid) return known->tick;
  const std::uint32_t now = plat::TickCount();
  // Read again in the next batch (or after a flush of this one).
  if (Batch* b = OpenBatch()) {
    b->tick = now;
    b->tickValid = true;
  }
  return now;
}

bool QueueForClient(ClientRecord& client, std::span<const std::uint8_t> message, int echoByte) {
  if (HoldBack(client, message, echoByte)) return false;
  RankedLock lock(client.receiveLock);
  const bool intoEmpty = QueueLocked(client, message, echoByte);
  client.NotifyReceive();
  return intoEmpty && client.window != 0;
}

void SettleReceiveBatch() {
  // A batch that is not open holds nothing back and pins nothing.
  const Batch* b = tBatch;
  if (b != nullptr && b->open) EndBatch(0);
}

std::chrono::milliseconds RoomWait() {
  return std::chrono::milliseconds(gRoomWaitMs.load(std::memory_order_relaxed));
}

void SetRoomWait(std::chrono::milliseconds wait) {
  gRoomWaitMs.store(wait.count(), std::memory_order_relaxed);
}

void DropBatchPins() {
  if (Batch* b = tBatch) {
    for (PinnedContext& p : b->contexts) UnpinContext(p);
  }
}

}  // namespace qbx::rp1210
