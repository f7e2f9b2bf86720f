#include "qbx/driver/transaction.h"

#include <algorithm>
#include <mutex>

namespace qbx::driver {

namespace {

// Prepares a (re)send: the flags, the mailbox slot and the event describe this
// send only. A pass that merely waits out the rest of an attempt must not clear
// them, or the command's own acknowledgement decoded meanwhile would be lost.
void ClearForSend(LinkState& state, AckPair* flags, std::atomic<std::uint16_t>* slot) {
  if (slot) slot->store(kNoMailBoxNumber);
  if (flags) {
    flags->ack.store(0);
    flags->nak.store(0);
  }
  state.objects->acknowledgement.Reset();
}

enum class Outcome { kPending, kDone };

// The tests after a wake-up: the command's ACK (with a valid number for a load),
// or the NAK of a load.
Outcome Judge(AckPair* flags, std::atomic<std::uint16_t>* slot, DriverStatus& result) {
  if (flags->ack.load() == 1) {
    if (slot && slot->load() == kNoMailBoxNumber) result = kNoMailBox;
    return Outcome::kDone;
  }
  if (slot && flags->nak.load() == 1 && slot->load() == kNoMailBoxNumber) {
    result = kNoMailBox;
    return Outcome::kDone;
  }
  return Outcome::kPending;
}

}  // namespace

DriverStatus SendAdapterCommand(LinkState& state, AckPair* flags, const FrameRecord& frame,
                                std::atomic<std::uint16_t>* mailboxSlot) {
  if (!state.transport || !state.objects) return kNoAnswer;
  const plat::Millis responseTimeout = state.config.responseTimeout;
  const int attempts = std::max(state.config.commandAttempts, 1);
  std::lock_guard<std::mutex> transaction(state.transport->TransactionLock());

  plat::Millis wait = responseTimeout;
  int attempt = 0;
  bool send = true;
  DriverStatus result = kSuccess;
  for (;;) {
    if (send) {
      ClearForSend(state, flags, mailboxSlot);
      result = state.transport->Send(frame);
    }
    if (!flags || result != kSuccess) break;

    // One send per library never resends, so it needs no stopwatch: any wake-up
    // that is not the acknowledgement ends its only attempt.
    const plat::Millis start = attempts > 1 ? plat::Now() : 0;
    state.acknowledgementWaits.fetch_add(1);
    const bool woken = state.objects->acknowledgement.Wait(wait);
    if (woken && Judge(flags, mailboxSlot, result) == Outcome::kDone) break;
    const plat::Millis elapsed = (woken && attempts > 1) ? plat::Now() - start : wait;
    if (elapsed < wait) {
      // Woken by another acknowledgement (or a NAK of an ordinary command): wait
      // out the rest of this attempt, so a slow adapter is never flooded.
      wait -= elapsed;
      send = false;
      continue;
    }
    wait = responseTimeout;
    send = true;
    if (++attempt >= attempts) {
      result = kNoAnswer;
      break;
    }
  }
  return result;
}

DriverStatus SendAdapterCommandWait(LinkState& state, AckPair* flags, const FrameRecord& frame,
                                    std::atomic<std::uint16_t>* mailboxSlot,
                                    plat::Millis waitPerAttempt) {
  if (!state.transport || !state.objects) return kNoAnswer;
  const int attempts = std::max(state.config.commandAttempts, 1);
  std::lock_guard<std::mutex> transaction(state.transport->TransactionLock());
  if (mailboxSlot) mailboxSlot->store(kNoMailBoxNumber);

  DriverStatus result = kSuccess;
  for (int attempt = 0;;) {
    if (flags) {
      flags->ack.store(0);
      flags->nak.store(0);
    }
    state.objects->acknowledgement.Reset();
    result = state.transport->Send(frame);
    if (!flags || result != kSuccess) break;
    state.acknowledgementWaits.fetch_add(1);
    if (state.objects->acknowledgement.Wait(waitPerAttempt) &&
        Judge(flags, mailboxSlot, result) == Outcome::kDone) {
      break;
    }
    if (++attempt >= attempts) {
      result = kNoAnswer;
      break;
    }
  }
  return result;
}

}  // namespace qbx::driver
