#include "transmit_path.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "client_table.h"
#include "context_core.h"
#include "context_worker.h"
#include "qbx/driver/status.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {

namespace {

// The standing mailbox was forgotten by a rebuild while the message waited:
// the message is not sent.
constexpr std::int32_t kStandingMailboxGone = -1;

bool Followed(const MessageRecord& record) {
  return record.notify || record.echo || record.block || static_cast<bool>(record.onDone);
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
    if (worker_.Stopping()) break;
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
  worker_.Kick();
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
  if (head->state != MessageState::kBusy) worker_.Kick();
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

void TransmitQueue::WakeSenders(ClientRecord& client) {
  RankedLock lock(ctx_.lock);
  for (const auto& record : queue_) {
    if (record->client == &client) record->changed.notify_all();
  }
}

short TransmitQueue::QueueClaim(std::shared_ptr<MessageRecord> record) {
  RankedLock lock(ctx_.lock);
  if (worker_.Stopping()) return kErrHardwareNotResponding;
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
    worker_.Kick();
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
  worker_.Kick();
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

}  // namespace qbx::rp1210
