#include "transmit_path.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "claim_state.h"
#include "client_table.h"
#include "context_pins.h"
#include "device_context.h"
#include "qbx/driver/status.h"
#include "qbx/platform/window_message.h"
#include "qbx/rp1210/rp1210_api.h"
#include "receive_path.h"

namespace qbx::rp1210 {

namespace {

// The standing mailbox was forgotten by a rebuild while the message waited:
// the message is not sent.
constexpr std::int32_t kStandingMailboxGone = -1;

// The address-claim part of a send's checks: 0, 153 or 157.
short CheckAddressClaim(ProtocolKind kind, const ClientRecord& client, int length) {
  const AddressClaimState claim = ClaimStateOf(client);
  // Longer than a single frame: only from an address the network knows.
  if (IsJ1939(kind) && length > kJ1939SingleFrameMaxLength && !claim.requested) {
    return kErrAddressNeverClaimed;
  }
  if (claim.requested && !claim.held) return kErrAddressLost;
  return kNoErrors;
}

bool Followed(const MessageRecord& record) {
  return record.notify || record.echo || record.block || static_cast<bool>(record.onDone);
}

void PutTimestamp(std::uint8_t* out, std::uint32_t raw, bool keepOrder) {
  // The adapter sends least significant byte first; a read message carries
  // the most significant first.
  for (int i = 0; i < 4; ++i) {
    const int shift = keepOrder ? 8 * i : 8 * (3 - i);
    out[i] = static_cast<std::uint8_t>(raw >> shift);
  }
}

}  // namespace

plat::Millis CompletionBound(ProtocolKind kind, std::size_t messageLength) {
  plat::Millis bound = kCompletionBound;
  const std::size_t head = kJ1939TxHeaderLength;
  if (IsJ1939(kind) && messageLength > head + kSingleFrameMax) {
    const auto packets = static_cast<plat::Millis>((messageLength - head + 6) / 7);
    bound += packets * kTransportPacketTime;
  }
  return bound;
}

void* TransmitUserValue(std::uint64_t contextId, std::uint32_t generation) {
  const std::uint64_t value =
      contextId | (static_cast<std::uint64_t>(generation & kGenerationMask) << kGenerationShift);
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
}

TransmitTag DecodeTransmitUserValue(const void* userValue) {
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(userValue));
  TransmitTag tag;
  tag.contextId = value & ((std::uint64_t{1} << kGenerationShift) - 1);
  tag.generation = static_cast<std::uint32_t>(value >> kGenerationShift) & kGenerationMask;
  return tag;
}

std::atomic<std::uint8_t>& SequenceCounter() {
  static std::atomic<std::uint8_t> counter{1};
  return counter;
}

std::uint8_t NextSequenceNumber() {
  std::atomic<std::uint8_t>& counter = SequenceCounter();
  std::uint8_t current = counter.load();
  std::uint8_t next = 0;
  do {
    next = current >= 126 ? 1 : static_cast<std::uint8_t>(current + 1);
  } while (!counter.compare_exchange_weak(current, next));
  return next;
}

// ---------------------------------------------------------------------------
// Sending.

short SendClientMessage(short clientId, const char* message, short length, short notify,
                        short block) {
  ClientPin client(clientId);
  if (!client) return kErrInvalidClientId;
  if (client->hardwareFault) return kErrHardwareNotResponding;
  if (notify != 0 && client->window == 0) return kErrWindowHandleRequired;
  if (notify != 0 && block != 0) return kErrBlockNotAllowed;
  // Pinned for the whole send: a rebuild may move the client meanwhile.
  ClientContextPin ctx(*client);
  if (!ctx) return kErrHardwareNotResponding;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
  if (short e = ValidateSendMessage(ctx->kind, bytes, length); e != kNoErrors) return e;
  if (short e = CheckAddressClaim(ctx->kind, *client, length); e != kNoErrors) return e;

  std::shared_ptr<MessageRecord> record;
  try {
    record = std::make_shared<MessageRecord>();
    record->message.assign(bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    if (client->heartbeat) client->hardwareFault = true;
    return kErrNotEnoughMemory;
  }
  record->context = &*ctx;
  record->notify = notify != 0;
  record->echo = client->echo;
  record->block = block != 0;
  record->sequence = NextSequenceNumber();
  // The message's own pin: a disconnect waits until the message lets go.
  record->client = Clients().Pin(clientId);
  if (record->client == nullptr) return kErrClientDisconnected;
  return ctx->transmit.Send(*client, std::move(record));
}

short TransmitQueue::Send(ClientRecord& client, std::shared_ptr<MessageRecord> record) {
  bool behindBusy = false;
  {
    // Whatever does not queue lets go of the message's pin.
    TransmitReports reports;
    SendLockHold send(client.sendLock, kSendLockWait);
    if (!send) {
      reports.AddUnpin(std::exchange(record->client, nullptr));
      return kErrHardwareNotResponding;
    }
    RankedLock lock(ctx_.lock);
    // A disconnect that already detached its client's messages would miss it.
    if (client.disconnecting) {
      reports.AddUnpin(std::exchange(record->client, nullptr));
      return kErrClientDisconnected;
    }
    if (ctx_.worker.Stopping()) {
      reports.AddUnpin(std::exchange(record->client, nullptr));
      return kErrHardwareNotResponding;
    }
    // Long enough for everything before it, then itself.
    const plat::Millis now = plat::Now();
    plat::Millis ahead = 0;
    for (const auto& r : queue_) {
      ahead += r->state == MessageState::kBusy ? std::max<plat::Millis>(r->deadline - now, 0)
                                               : CompletionBound(ctx_.kind, r->message.size());
    }
    record->queuedDeadline = now + ahead + CompletionBound(ctx_.kind, record->message.size());
    try {
      queue_.push_back(record);
    } catch (const std::bad_alloc&) {
      if (client.heartbeat) client.hardwareFault = true;
      reports.AddUnpin(std::exchange(record->client, nullptr));
      return kErrNotEnoughMemory;
    }
    behindBusy = queue_.front()->state == MessageState::kBusy;
    record->accepted = queue_.size() == 1;
    if (!behindBusy) ctx_.worker.Kick();
  }
  if (record->block && behindBusy) return WaitAccepted(client, record);
  if (!record->block || client.disconnecting) {
    if (client.disconnecting) return kErrClientDisconnected;
    return record->notify ? static_cast<short>(record->sequence) : kNoErrors;
  }
  return WaitDone(client, record);
}

bool TransmitQueue::Woken(const ClientRecord& client) const {
  return client.disconnecting || client.hardwareFault || ctx_.worker.Stopping();
}

// A blocking send queued behind the message with the adapter returns once
// its own message is next, without waiting for its transmission.
short TransmitQueue::WaitAccepted(ClientRecord& client,
                                  const std::shared_ptr<MessageRecord>& record) {
  TransmitReports reports;
  short result = kNoErrors;
  {
    RankedLock lock(ctx_.lock);
    plat::CurrentClock().WaitUntil(
        record->changed, lock.Native(), plat::DeadlineAfter(kAcceptWait), [&] {
          return record->accepted || record->state != MessageState::kQueued || record->removed ||
                 Woken(client);
        });
    if (client.disconnecting || record->removed) {
      result = kErrClientDisconnected;
    } else if (Woken(client) || !(record->accepted || record->state != MessageState::kQueued)) {
      result = kErrHardwareNotResponding;
    }
    if (result != kNoErrors) RemoveLocked(record, reports);
  }
  if (result != kNoErrors) return result;
  // Checked again: the client's address may have gone meanwhile. The claim
  // state is asked with no lock held.
  if (short e = CheckAddressClaim(ctx_.kind, client, static_cast<int>(record->message.size()));
      e != kNoErrors) {
    RankedLock lock(ctx_.lock);
    RemoveLocked(record, reports);
    return e;
  }
  return client.disconnecting ? kErrClientDisconnected : kNoErrors;
}

// A blocking send that did not queue behind a busy message waits for its own
// message's end, bounded.
short TransmitQueue::WaitDone(ClientRecord& client, const std::shared_ptr<MessageRecord>& record) {
  TransmitReports reports;
  RankedLock lock(ctx_.lock);
  for (;;) {
    // Once reported: its echo is in the client's queue when the send returns.
    if (record->settled) return static_cast<short>(record->status);
    if (record->removed || client.disconnecting) return kErrClientDisconnected;
    const plat::Millis deadline =
        record->attempts == 0 ? record->queuedDeadline : record->deadline + kSenderGrace;
    if (Woken(client) || plat::Now() >= deadline) {
      // Not yet gone: taken out. With the adapter: the queue's own bound ends it.
      RemoveLocked(record, reports);
      lock.Unlock();
      reports.Run();
      reports.Post();
      return kErrHardwareNotResponding;
    }
    plat::CurrentClock().WaitUntil(record->changed, lock.Native(), deadline, [&] {
      return record->settled || record->removed || Woken(client);
    });
  }
}

// ---------------------------------------------------------------------------
// The worker's turn.

TransmitTarget TransmitQueue::Target() const {
  TransmitTarget t;
  t.kind = ctx_.kind;
  t.linkCode = ctx_.linkCode;
  t.interfaceLevel = ctx_.InterfaceLevel();
  t.standingTransmit = ctx_.standingTransmit;
  t.standingStandard = ctx_.standingStandard;
  t.standingClaim = ctx_.standingClaim;
  return t;
}

std::uint32_t TransmitQueue::NextGeneration() {
  generation_ = (generation_ + 1) & kGenerationMask;
  if (generation_ == 0) generation_ = 1;  // 0 names the standing mailboxes
  return generation_;
}

std::shared_ptr<MessageRecord> TransmitQueue::NextToSendLocked(TransmitPlan& plan,
                                                               plat::Millis& next,
                                                               TransmitReports& reports) {
  while (!queue_.empty()) {
    const std::shared_ptr<MessageRecord> head = queue_.front();
    const plat::Millis now = plat::Now();
    if (head->state == MessageState::kBusy) {
      if (now < head->deadline) {
        next = head->deadline;
        break;
      }
      // No completion in time: the adapter did not send it.
      FinishLocked(head, kErrHardwareNotResponding, reports);
      continue;
    }
    if (now < head->retryAt) {
      next = head->retryAt;
      break;
    }
    if (ctx_.worker.Stopping()) break;
    plan = PlanTransmission(Target(), head->message, Followed(*head), head->claim);
    if (plan.way == TransmitPlan::Way::kNone) {
      // This adapter has no way to send it: it must not hold up the others.
      FinishLocked(head, kErrHardwareNotResponding, reports);
      continue;
    }
    MarkBusyLocked(*head, plan, now);
    return head;
  }
  return nullptr;
}

void TransmitQueue::MarkBusyLocked(MessageRecord& head, TransmitPlan& plan, plat::Millis now) {
  const plat::Millis bound = CompletionBound(ctx_.kind, head.message.size());
  head.state = MessageState::kBusy;
  head.generation = NextGeneration();
  head.standing = plan.way == TransmitPlan::Way::kStandingUpdate;
  head.mailbox = plan.standing;
  if (head.attempts++ == 0) head.retryUntil = now + bound;
  head.deadline = now + bound;
  if (plan.way == TransmitPlan::Way::kOneShotLoad) {
    plan.block.userValue = TransmitUserValue(ctx_.id, head.generation);
  }
}

plat::Millis TransmitQueue::Service(RankedLock& lock) {
  TransmitReports reports;
  plat::Millis next = plat::kForever;
  TransmitPlan plan;
  const std::shared_ptr<MessageRecord> sent = NextToSendLocked(plan, next, reports);
  if (!sent && reports.Empty()) return next;

  const std::uint32_t generation = sent ? sent->generation : 0;
  lock.Unlock();
  reports.Run();
  reports.Post();
  if (sent) {
    // No lock a callback needs is held here: a completion may come before
    // the call returns.
    std::int32_t result = kErrHardwareNotResponding;
    try {
      result = Transmit(plan);
    } catch (...) {
      result = kErrHardwareNotResponding;
    }
    lock.Lock();
    Apply(sent, generation, plan, result, reports);
    lock.Unlock();
    reports.Run();
    reports.Post();
  }
  lock.Lock();
  // The queue may have changed while the lock was free: another turn at once.
  ctx_.worker.Kick();
  return plat::kForever;
}

std::int32_t TransmitQueue::Transmit(TransmitPlan& plan) {
  if (plan.way == TransmitPlan::Way::kStandingUpdate) {
    // Only this worker writes the standing transmit mailboxes, and only under
    // the adapter lock after checking that the mailbox is still the context's:
    // a rebuild after an adapter reset forgets them and sets the data link up
    // again (which clears the driver's records) under that same lock.
    driver::MailBoxRecord* record = plan.standing;
    const auto update = [&](const SelectorEntries& e, std::uint16_t h) -> std::int32_t {
      {
        RankedLock lock(ctx_.lock);
        if (record != ctx_.standingTransmit && record != ctx_.standingStandard &&
            record != ctx_.standingClaim) {
          return kStandingMailboxGone;
        }
      }
      const std::uint8_t flags = StandingUpdateFlags(*record, plan);
      if (plan.j1708Identifier) {
        std::memcpy(record->j1708Bytes, plan.j1708Id, sizeof plan.j1708Id);
      } else {
        record->identifier = plan.identifier;
      }
      record->length = plan.length;
      record->buffer = plan.data;
      return plan.async ? e.updateTransmitMailBoxAsync(h, record, flags)
                        : e.updateTransmitMailBox(h, record, flags);
    };
    return ctx_.Call(plan.async ? "UpdateTransmitMailBoxAsync" : "UpdateTransmitMailBox", update);
  }
  return ctx_.Call("LoadMailBox", [&](const SelectorEntries& e, std::uint16_t h) {
    return e.loadMailBox(h, &plan.block);
  });
}

void TransmitQueue::Apply(const std::shared_ptr<MessageRecord>& record, std::uint32_t generation,
                          const TransmitPlan& plan, std::int32_t result, TransmitReports& reports) {
  // Ended meanwhile: its completion or a data-link error came first.
  if (record->state != MessageState::kBusy || record->generation != generation) return;
  if (result == 0) {
    if (plan.way == TransmitPlan::Way::kOneShotLoad) record->mailbox = plan.block.record;
    // A single frame nobody follows is done once the adapter has it.
    if (!plan.awaitsCompletion) {
      FinishLocked(record, kNoErrors, reports, false);
      return;
    }
    // The completion is due counting from when the adapter took the message.
    record->deadline = plat::Now() + CompletionBound(ctx_.kind, record->message.size());
    return;
  }
  const plat::Millis now = plat::Now();
  if (result == driver::kNoMailBox && plan.retriesWhenNoMailbox && now < record->retryUntil) {
    record->state = MessageState::kQueued;
    record->mailbox = nullptr;
    record->retryAt = now + kNoMailboxBackoff;
    record->deadline = record->retryUntil;
    return;
  }
  FinishLocked(record, kErrHardwareNotResponding, reports);
}

void TransmitQueue::FinishLocked(const std::shared_ptr<MessageRecord>& record, int status,
                                 TransmitReports& reports, bool report) {
  record->status = status;
  record->state = MessageState::kDone;
  reports.AddDone(record, std::exchange(record->client, nullptr), report);
  record->changed.notify_all();
  const auto it = std::find(queue_.begin(), queue_.end(), record);
  if (it == queue_.end()) return;
  const bool wasHead = it == queue_.begin();
  queue_.erase(it);
  if (wasHead) AcceptHeadLocked(reports);
}

void TransmitQueue::RemoveLocked(const std::shared_ptr<MessageRecord>& record,
                                 TransmitReports& reports) {
  if (record->state != MessageState::kQueued) return;
  const auto it = std::find(queue_.begin(), queue_.end(), record);
  if (it == queue_.end()) return;
  const bool wasHead = it == queue_.begin();
  record->removed = true;
  reports.AddUnpin(std::exchange(record->client, nullptr));
  record->changed.notify_all();
  queue_.erase(it);
  if (wasHead) AcceptHeadLocked(reports);
}

void TransmitQueue::AcceptHeadLocked(TransmitReports& reports) {
  if (queue_.empty()) return;
  const std::shared_ptr<MessageRecord>& head = queue_.front();
  if (!head->accepted) {
    head->accepted = true;
    head->changed.notify_all();
    if (head->onAccepted) reports.AddAccepted(head);
  }
  if (head->state != MessageState::kBusy) ctx_.worker.Kick();
}

void TransmitQueue::OnMailboxEvent(const driver::MailBoxRecord* mailbox, std::uint32_t generation,
                                   int status, std::uint32_t timestamp, TransmitReports& reports) {
  RankedLock lock(ctx_.lock);
  if (queue_.empty()) return;
  const std::shared_ptr<MessageRecord> head = queue_.front();
  if (head->state != MessageState::kBusy) return;
  // One-shot mailboxes name their hand-off; a standing mailbox only itself.
  const bool ours =
      generation != 0 ? head->generation == generation : head->standing && head->mailbox == mailbox;
  if (!ours) return;
  head->adapterTimestamp = timestamp;
  FinishLocked(head, status, reports);
}

void TransmitQueue::DetachClient(ClientRecord& client) {
  TransmitReports reports;
  RankedLock lock(ctx_.lock);
  bool headGone = false;
  for (auto it = queue_.begin(); it != queue_.end();) {
    const std::shared_ptr<MessageRecord>& record = *it;
    if (record->client != &client) {
      ++it;
      continue;
    }
    reports.AddUnpin(std::exchange(record->client, nullptr));
    record->changed.notify_all();
    if (record->state == MessageState::kBusy) {
      // With the adapter: it ends there, reporting to no one.
      ++it;
      continue;
    }
    record->removed = true;
    headGone |= it == queue_.begin();
    it = queue_.erase(it);
  }
  if (headGone) AcceptHeadLocked(reports);
  lock.Unlock();
  reports.Run();
  reports.Post();
}

void WakeClientSenders(ClientRecord& client) {
  if (ClientContextPin ctx(client); ctx) ctx->transmit.WakeSenders(client);
}

void TransmitQueue::WakeSenders(ClientRecord& client) {
  RankedLock lock(ctx_.lock);
  for (const auto& record : queue_) {
    if (record->client == &client) record->changed.notify_all();
  }
}

short TransmitQueue::QueueClaim(std::shared_ptr<MessageRecord> record) {
  RankedLock lock(ctx_.lock);
  if (ctx_.worker.Stopping()) return kErrHardwareNotResponding;
  // After the message with the adapter (or one that already tried to go),
  // and after the claims before it: a long transport message ahead in the
  // queue must not make a claim miss its window.
  auto at = queue_.begin();
  while (at != queue_.end() &&
         ((*at)->state != MessageState::kQueued || (*at)->attempts > 0 || (*at)->claim)) {
    ++at;
  }
  try {
    at = queue_.insert(at, record);
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }
  if (at == queue_.begin()) {
    record->accepted = true;
    ctx_.worker.Kick();
  }
  return kNoErrors;
}

void TransmitQueue::Withdraw(const std::shared_ptr<MessageRecord>& record) {
  TransmitReports reports;
  RankedLock lock(ctx_.lock);
  RemoveLocked(record, reports);
}

void TransmitQueue::EndClientMessages(ClientRecord& client, int status, TransmitReports& reports) {
  RankedLock lock(ctx_.lock);
  std::vector<std::shared_ptr<MessageRecord>> ending;
  for (const auto& record : queue_) {
    if (record->client == &client && record->state == MessageState::kQueued) {
      ending.push_back(record);
    }
  }
  for (const auto& record : ending) FinishLocked(record, status, reports);
}

void TransmitQueue::AdapterLost() {
  RankedLock lock(ctx_.lock);
  if (queue_.empty() || queue_.front()->state != MessageState::kBusy) return;
  queue_.front()->deadline = plat::Now();
  ctx_.worker.Kick();
}

void TransmitQueue::Shutdown() {
  TransmitReports reports;
  RankedLock lock(ctx_.lock);
  while (!queue_.empty()) {
    const std::shared_ptr<MessageRecord> record = queue_.front();
    queue_.pop_front();
    record->status = kErrHardwareNotResponding;
    record->state = MessageState::kDone;
    record->changed.notify_all();
    reports.AddDone(record, std::exchange(record->client, nullptr));
  }
  lock.Unlock();
  reports.Run();
  reports.Post();
}

std::size_t TransmitQueue::Pending() {
  RankedLock lock(ctx_.lock);
  return queue_.size();
}

// ---------------------------------------------------------------------------
// Reports.

TransmitReports::~TransmitReports() {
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
