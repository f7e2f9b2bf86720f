// The monitor of the bus's address claims and requests, on the driver's
// receive thread: answers, defences and losses (memory work only; what needs
// the driver goes to the context's worker).
#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "address_claim.h"
#include "claim_objects.h"
#include "client_table.h"
#include "device_context.h"
#include "qbx/rp1210/rp1210_api.h"
#include "receive_batch.h"

namespace qbx::rp1210 {

namespace claims {

// The holder of a lost address hears of it: 153 for its next send, its
// messages not yet with the adapter end with 153, and its window gets
// ErrorString (153, the address). Memory work only.
void TellLoser(DeviceContext& ctx, short clientId, std::uint8_t address, ClaimNotices& notices) {
  ClientPin client(clientId);
  if (!client) return;
  client->lastTransmitStatus = kErrAddressLost;
  ctx.transmit.EndClientMessages(*client, kErrAddressLost, notices.Reports());
  if (client->window != 0) {
    notices.AddPost(client->window, client->errorId, static_cast<std::uintptr_t>(kErrAddressLost),
                    static_cast<std::intptr_t>(address));
  }
}

}  // namespace claims

// The claim code's own objects (claim_objects.h).
using namespace claims;

namespace {

// Unless the client let go of the entry meanwhile, it no longer holds it.
bool DetachLoser(const std::shared_ptr<ClaimEntry>& entry, short clientId) {
  if (!ValidId(clientId)) return false;
  RankedLock list(Registry().lock);
  ClientClaim& state = StateOf(clientId);
  if (state.entry != entry) return false;
  state.entry = nullptr;
  state.held = false;
  return true;
}

void ChainAnswerDone(const std::weak_ptr<ClaimObject>& weak);

// The active entries, to be answered in order; false when there is no
// memory for the list. Object lock held.
bool TakeAnswerListLocked(ClaimObject& obj) {
  obj.answerPending.clear();
  try {
    for (const auto& entry : obj.entries) {
      if (entry->active) obj.answerPending.push_back(entry);
    }
  } catch (const std::bad_alloc&) {
    obj.answerPending.clear();
    return false;
  }
  return true;
}

// The next answer of a global-request chain, to everyone; the chain ends
// when no held address is left to answer for. Object lock held.
void SendNextAnswerLocked(const std::shared_ptr<ClaimObject>& obj) {
  for (;;) {
    while (!obj->answerPending.empty()) {
      const std::shared_ptr<ClaimEntry> entry = obj->answerPending.front().lock();
      obj->answerPending.pop_front();
      if (!entry || !entry->active ||
          std::find(obj->entries.begin(), obj->entries.end(), entry) == obj->entries.end()) {
        continue;
      }
      short queued = kErrNotEnoughMemory;
      try {
        std::shared_ptr<MessageRecord> answer =
            MakeClaimRecord(obj->ctx, entry->address, entry->name, kJ1939GlobalAddress);
        answer->onDone = [weak = std::weak_ptr<ClaimObject>(obj)](MessageRecord&) {
          ChainAnswerDone(weak);
        };
        queued = obj->ctx.transmit.QueueClaim(std::move(answer));
      } catch (const std::bad_alloc&) {
      }
      if (queued != kNoErrors) {
        // Nothing will call back: the chain ends here; the requester asks again.
        obj->answerPending.clear();
        obj->answerAgain = false;
        obj->answering = false;
      }
      return;
    }
    if (!obj->answerAgain) {
      obj->answering = false;
      return;
    }
    obj->answerAgain = false;
    if (!TakeAnswerListLocked(*obj)) {
      obj->answering = false;
      return;
    }
  }
}

// A chained answer ended (sent or not): the next one goes. No lock held.
void ChainAnswerDone(const std::weak_ptr<ClaimObject>& weak) {
  const std::shared_ptr<ClaimObject> obj = weak.lock();
  if (!obj) return;
  RankedLock lock(obj->lock);
  if (obj->closed || !obj->answering) return;
  SendNextAnswerLocked(obj);
}

// Object lock held.
void StartAnswerChainLocked(const std::shared_ptr<ClaimObject>& obj) {
  if (obj->answering) {
    // Once the running chain ends it starts again, so this requester hears
    // every address after its request.
    obj->answerAgain = true;
    return;
  }
  if (!TakeAnswerListLocked(*obj) || obj->answerPending.empty()) return;
  obj->answering = true;
  SendNextAnswerLocked(obj);
}

}  // namespace

void ClaimNotices::AddPost(plat::WindowHandle window, unsigned message, std::uintptr_t wParam,
                           std::intptr_t lParam) {
  posts_.push_back({window, message, wParam, lParam});
}

void ClaimNotices::SendNow() {
  reports_.Run();
  reports_.Post();
  if (!posts_.empty()) SettleReceiveBatch();
  for (const Post& p : posts_) plat::PostMessage(p.window, p.message, p.wParam, p.lParam);
  posts_.clear();
}

namespace {

// A request for Address Claimed to one of the object's addresses: its
// holder answers. Object lock held.
void AnswerRequestLocked(ClaimObject& obj, std::uint8_t source, std::uint8_t destination) {
  DeviceContext& ctx = obj.ctx;
  for (const auto& entry : obj.entries) {
    if (!entry->active || entry->address != destination) continue;
    // A node without an address can only be answered through everyone.
    const std::uint8_t to = source == kJ1939NullAddress ? kJ1939GlobalAddress : source;
    ctx.transmit.QueueClaim(MakeClaimRecord(ctx, entry->address, entry->name, to));
    break;
  }
}

// An Address Claimed of another node: a claim in progress for the address
// fails; a held address is defended, or lost (into lost) to a higher
// priority. Object lock held.
void OnAddressClaimedLocked(ClaimObject& obj, std::uint8_t source, const J1939Name& name,
                            std::vector<std::shared_ptr<ClaimEntry>>& lost) {
  if (obj.watching && source == obj.claimAddress) {
    // A claim in progress fails on any claim for its address.
    obj.contention = true;
    obj.changed.notify_all();
    return;
  }
  for (const auto& entry : obj.entries) {
    if (!entry->active || entry->address != source) continue;
    if (NameOutranks(name, entry->name)) {
      entry->active = false;
      lost.push_back(entry);
    } else {
      obj.ctx.transmit.QueueClaim(MakeClaimRecord(obj.ctx, entry->address, entry->name, source));
    }
  }
}

}  // namespace

void MonitorAddressClaims(DeviceContext& ctx, std::span<const std::uint8_t> message,
                          ClaimNotices& notices) {
  if (!IsJ1939(ctx.kind) || message.size() < static_cast<std::size_t>(kJ1939RxHeaderLength)) {
    return;
  }
  const std::uint8_t format = message[kJ1939RxPgnOffset + 1];
  const std::uint8_t source = message[kJ1939RxSourceOffset];
  const std::uint8_t destination = message[kJ1939RxDestinationOffset];
  const auto data = message.subspan(kJ1939RxHeaderLength);
  const bool request = format == kRequestFormat && data.size() >= 3 && data[0] == 0x00 &&
                       data[1] == kAddressClaimedFormat && data[2] == 0x00;
  const bool claimed = format == kAddressClaimedFormat && data.size() >= 8;
  if (!request && !claimed) return;

  try {
    const std::shared_ptr<ClaimObject> obj = FindObject(ctx);
    if (!obj) return;
    std::vector<std::shared_ptr<ClaimEntry>> lost;
    std::vector<short> losers;
    {
      RankedLock lock(obj->lock);
      if (obj->closed) return;
      if (request && destination == kJ1939GlobalAddress) {
        StartAnswerChainLocked(obj);
      } else if (request) {
        AnswerRequestLocked(*obj, source, destination);
      } else {
        J1939Name name;
        std::copy_n(data.begin(), name.size(), name.begin());
        OnAddressClaimedLocked(*obj, source, name, lost);
      }
      // The losers as they were under the lock: a later claim may hand the
      // entry on.
      for (const auto& entry : lost) losers.push_back(entry->clientId);
    }
    for (std::size_t i = 0; i < lost.size(); ++i) {
      if (DetachLoser(lost[i], losers[i])) TellLoser(ctx, losers[i], lost[i]->address, notices);
      // The adapter must stop answering transport sessions for an address
      // another node now owns; the unload is a driver call, so the worker
      // makes it.
      ctx.worker.Post([c = &ctx, entry = lost[i]] {
        c->receiveMailboxes.Drop(*c, entry.get(), {MailboxUse::kClaim});
      });
    }
  } catch (const std::bad_alloc&) {
    // An answer that cannot be built is not sent; the requester asks again.
  }
}

short AnnounceHeldAddresses(DeviceContext& ctx) {
  const std::shared_ptr<ClaimObject> obj = FindObject(ctx);
  if (!obj) return kNoErrors;
  RankedLock lock(obj->lock);
  for (const auto& entry : obj->entries) {
    if (!entry->active) continue;
    if (ctx.transmit.QueueClaim(
            MakeClaimRecord(ctx, entry->address, entry->name, kJ1939GlobalAddress)) != kNoErrors) {
      return kErrHardwareNotResponding;
    }
  }
  return kNoErrors;
}

}  // namespace qbx::rp1210
