#include "receive_path.h"

#include <array>
#include <new>

#include "address_claim.h"
#include "client_table.h"
#include "context_pins.h"
#include "device_context.h"
#include "filters.h"
#include "formats.h"
#include "heartbeat.h"
#include "lock_rank.h"
#include "qbx/platform/window_message.h"
#include "qbx/rp1210/rp1210_api.h"
#include "receive_batch.h"

namespace qbx::rp1210 {

namespace {

// The fan-out's test for one client: its pass-all flag or one of its
// entries, under its filter lock (which a rebuild also holds when it moves
// the client to another context). message is in the echo-off layout.
bool Accepts(ClientRecord& client, std::span<const std::uint8_t> message) {
  RankedLock lock(client.filterLock);
  // Between the two halves of a rebuild the client has no context and
  // receives nothing.
  const DeviceContext* ctx = client.context;
  if (ctx == nullptr) return false;
  if (client.passAll) return true;
  return AnyEntryMatches(ctx->kind, client.filters, message, false);
}

// The fan-out's test for a client the message's context had when it was
// pinned (ReceivePins): a pass-all client takes everything without its
// filter lock, as the context it would check there is that one, or changed
// since (a rebuild's move) so recently that the message counts as before it.
bool AcceptsPinned(ClientRecord& client, std::span<const std::uint8_t> message) {
  if (client.passAll) return true;
  return Accepts(client, message);
}

// The claim monitor's notices, made only for the few messages it looks at:
// a std::optional would clear its room for every message received.
class LazyClaimNotices {
 public:
  LazyClaimNotices() {}
  ~LazyClaimNotices() {
    if (made_ != nullptr) made_->~ClaimNotices();
  }
  LazyClaimNotices(const LazyClaimNotices&) = delete;
  LazyClaimNotices& operator=(const LazyClaimNotices&) = delete;

  ClaimNotices& Make() { return *(made_ = new (room_) ClaimNotices()); }
  ClaimNotices* Made() const { return made_; }

 private:
  ClaimNotices* made_ = nullptr;
  alignas(ClaimNotices) unsigned char room_[sizeof(ClaimNotices)];
};

}  // namespace

void WindowPosts::Add(plat::WindowHandle window, unsigned message) {
  if (count_ < static_cast<int>(posts_.size())) posts_[count_++] = {window, message};
}

void WindowPosts::SendNow() const {
  SettleReceiveBatch();
  for (int i = 0; i < count_; ++i) plat::PostMessage(posts_[i].window, posts_[i].message, 0, 0);
}

void DistributeReceived(ReceivePins& pins, std::span<const std::uint8_t> message,
                        std::uint32_t tick, WindowPosts& posts) {
  if (message.size() < static_cast<std::size_t>(kRxTimestampLength)) return;
  for (ClientRecord* c : pins.ConnectedClients()) {
    ClientRecord& client = *c;
    // Stored once a batch (its messages share a tick), not once a message;
    // released, so a heartbeat that sees it reads the clock after this tick.
    if (client.lastActivity.load(std::memory_order_relaxed) != tick) {
      client.lastActivity.store(tick, std::memory_order_release);
    }
    if (!client.receiveOn) continue;
    if (!AcceptsPinned(client, message)) continue;
    if (pins.Queue(client, message)) posts.Add(client.window, client.messageId);
  }
}

bool OfferToClient(ClientRecord& client, std::span<const std::uint8_t> message, int echoByte) {
  if (message.size() < static_cast<std::size_t>(kRxTimestampLength)) return false;
  if (!Accepts(client, message)) return false;
  return QueueForClient(client, message, echoByte);
}

}  // namespace qbx::rp1210

using qbx::rp1210::ReceivedFrame;
using qbx::rp1210::ReceivePins;

extern "C" void Rp1210OnMailboxReceived(qbx::driver::MailBoxRecord* record) {
  if (record == nullptr) return;
  qbx::rp1210::lockrank::DriverCallbackScope scope;
  qbx::rp1210::WindowPosts posts;
  qbx::rp1210::LazyClaimNotices notices;
  {
    ReceivePins pins(record->userValue);
    if (!pins || record->buffer == nullptr) return;
    qbx::rp1210::DeviceContext* ctx = &pins.Context();
    ReceivedFrame frame;
    frame.linkType = record->linkType;
    frame.identifierWidth = record->identifierWidth;
    frame.identifier = record->identifier;
    frame.kind = record->kind;
    frame.extraByte = record->extraByte;
    frame.j1708Id[0] = record->j1708Bytes[1];
    frame.j1708Id[1] = record->j1708Bytes[2];
    frame.timestamp = record->receivedTimestamp;
    frame.data = std::span<const std::uint8_t>(record->buffer, record->length);
    std::uint8_t message[qbx::rp1210::kMaxReadMessage];
    // A length beyond what the mailbox was loaded for comes from a misbehaving
    // adapter: no message is built from it (dropped, never trusted).
    const std::size_t length =
        qbx::rp1210::BuildReadMessage(ctx->kind, frame, ctx->keepTimestampOrder, message);
    if (length == 0) return;
    // The message's arrival, one reading of the clock for all it is used for.
    const std::uint32_t tick = pins.Tick();
    // The adapter's timer as it stamped the message, for the heartbeat; not
    // from adapters that stamp in another byte order, nor without stamps.
    if (!ctx->noTimestamp && !ctx->keepTimestampOrder) {
      qbx::rp1210::NoteAdapterStamp(*ctx->adapter, frame.timestamp, tick);
    }
    const std::span<const std::uint8_t> received(message, length);
    // The address-claim monitor sees J1939 messages before the clients; it
    // only queues its answers, which the context's worker sends.
    if (qbx::rp1210::MayConcernClaims(ctx->kind, received)) {
      qbx::rp1210::ClaimNotices& made = notices.Make();
      qbx::rp1210::MonitorAddressClaims(*ctx, received, made);
      made.RunReports();
    }
    qbx::rp1210::DistributeReceived(pins, received, tick, posts);
  }
  if (qbx::rp1210::ClaimNotices* made = notices.Made()) made->Send();
  posts.Send();
}
