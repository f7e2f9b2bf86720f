// The sending side of the transmit path: RP1210_SendMessage's checks, the
// queueing of a client's message and the waits of a blocking send.
#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "claim_state.h"
#include "client_table.h"
#include "context_worker.h"
#include "device_context.h"
#include "qbx/rp1210/rp1210_api.h"
#include "transmit_path.h"

namespace qbx::rp1210 {

namespace {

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

}  // namespace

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
    if (worker_.Stopping()) {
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
    if (!behindBusy) worker_.Kick();
  }
  if (record->block && behindBusy) return WaitAccepted(client, record);
  if (!record->block || client.disconnecting) {
    if (client.disconnecting) return kErrClientDisconnected;
    return record->notify ? static_cast<short>(record->sequence) : kNoErrors;
  }
  return WaitDone(client, record);
}

bool TransmitQueue::Woken(const ClientRecord& client) const {
  return client.disconnecting || client.hardwareFault || worker_.Stopping();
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

void WakeClientSenders(ClientRecord& client) {
  if (ClientContextPin ctx(client); ctx) ctx->transmit.WakeSenders(client);
}

}  // namespace qbx::rp1210
