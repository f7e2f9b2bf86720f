// The reports of the transmit path: what a message's end tells its client
// (status, notification, echo), run after the context lock, and the driver's
// transmit events that end messages.
#include <algorithm>
#include <cstring>

#include "client_table.h"
#include "context_pins.h"
#include "device_context.h"
#include "driver_callbacks.h"
#include "formats.h"
#include "lock_rank.h"
#include "qbx/platform/window_message.h"
#include "qbx/rp1210/rp1210_api.h"
#include "receive_batch.h"
#include "receive_path.h"
#include "transmit_path.h"

namespace qbx::rp1210 {

void TransmitReports::Finish() {
  Run();
  Post();
}

void TransmitReports::AddDone(std::shared_ptr<MessageRecord> record, ClientRecord* client,
                              bool report) {
  done_.push_back({std::move(record), client, report});
}

void TransmitReports::AddUnpin(ClientRecord* client) {
  if (client != nullptr) unpins_.push_back(client);
}

void TransmitReports::AddAccepted(std::shared_ptr<MessageRecord> record) {
  accepted_.push_back(std::move(record));
}

void TransmitReports::Run() {
  for (Done& d : done_) {
    if (d.client != nullptr) {
      // A client that is going hears of nothing any more.
      if (d.report && !d.client->disconnecting) Report(*d.client, *d.record);
      Clients().Unpin(*d.client);
    }
    if (d.report && d.record->onDone) d.record->onDone(*d.record);
    // Its sender returns only now.
    RankedLock lock(d.record->context->lock);
    d.record->settled = true;
    d.record->changed.notify_all();
  }
  done_.clear();
  for (ClientRecord* client : unpins_) Clients().Unpin(*client);
  unpins_.clear();
  for (auto& record : accepted_) record->onAccepted(*record);
  accepted_.clear();
}

void TransmitReports::Post() {
  if (posts_.empty()) return;
  // A dispatcher's batch pins go before a window's handler may disconnect.
  SettleReceiveBatch();
  for (const WindowPost& p : posts_) plat::PostMessage(p.window, p.message, p.wParam, p.lParam);
  posts_.clear();
}

// The end of a client's message, as the client sees it.
void TransmitReports::Report(ClientRecord& client, const MessageRecord& record) {
  // Only a message the adapter confirmed shows it alive: ones that failed or
  // timed out must not keep the heartbeat from asking.
  if (record.status == kNoErrors) client.lastActivity = plat::TickCount();
  client.lastTransmitStatus = record.status;
  if (record.notify && client.window != 0) {
    // The sequence number in the low word and the status in the high word:
    // a sum could not be told apart (3 + 142 is also 145 + 0).
    posts_.push_back({client.window, client.errorId,
                      static_cast<std::uintptr_t>(kErrTxMessageStatus),
                      static_cast<std::intptr_t>(record.sequence & 0xFFFF) |
                          (static_cast<std::intptr_t>(record.status) << 16)});
  }
  // Only a message that reached the bus comes back as an echo.
  if (!record.echo || record.status != kNoErrors) return;
  const DeviceContext& ctx = *record.context;
  // A J1708 echo starts with the MID: the priority byte never was on the bus.
  const std::size_t skip = IsJ1708(ctx.kind) ? 1 : 0;
  if (record.message.size() < skip) return;
  std::uint8_t echo[kMaxReadMessage];
  const std::size_t body = std::min(record.message.size() - skip,
                                    sizeof echo - static_cast<std::size_t>(kRxTimestampLength));
  PutTimestamp(echo, record.adapterTimestamp, ctx.keepTimestampOrder);
  if (body > 0) std::memcpy(echo + kRxTimestampLength, record.message.data() + skip, body);
  if (OfferToClient(client, std::span<const std::uint8_t>(echo, kRxTimestampLength + body), 1)) {
    posts_.push_back({client.window, client.messageId, 0, 0});
  }
}

// ---------------------------------------------------------------------------
// Driver reports.

void HandleTransmitEvent(driver::MailBoxRecord* mailbox, int status) {
  const TransmitTag tag = DecodeTransmitUserValue(mailbox->userValue);
  const std::uint32_t timestamp = mailbox->transmitTimestamp;
  TransmitReports reports;
  {
    ContextPin ctx(reinterpret_cast<void*>(static_cast<std::uintptr_t>(tag.contextId)));
    if (!ctx) return;
    ctx->transmit.OnMailboxEvent(mailbox, tag.generation, status, timestamp, reports);
    reports.Run();
  }
  reports.Post();
}

}  // namespace qbx::rp1210

extern "C" void Rp1210OnMailboxTransmitted(qbx::driver::MailBoxRecord* record) {
  if (record == nullptr) return;
  qbx::rp1210::lockrank::DriverCallbackScope scope;
  // Ends the message with the adapter when this is its mailbox and hand-off.
  qbx::rp1210::HandleTransmitEvent(record, qbx::rp1210::kNoErrors);
}

extern "C" void Rp1210IgnoreMailboxEvent(qbx::driver::MailBoxRecord*) {}

extern "C" void Rp1210OnClaimMailboxDone(qbx::driver::MailBoxRecord* record) {
  if (record == nullptr) return;
  qbx::rp1210::lockrank::DriverCallbackScope scope;
  // The claim message on the standing claim mailbox went out.
  qbx::rp1210::HandleTransmitEvent(record, qbx::rp1210::kNoErrors);
}

extern "C" void Rp1210OnDataLinkError(qbx::driver::MailBoxRecord* record, std::uint8_t*) {
  // Only a transmit record (a CAN event naming a mailbox) says which message
  // failed; other events carry nothing to act on (the message's own bound
  // ends it then).
  if (record == nullptr) return;
  qbx::rp1210::lockrank::DriverCallbackScope scope;
  qbx::rp1210::HandleTransmitEvent(record, qbx::rp1210::kErrMessageNotSent);
}
