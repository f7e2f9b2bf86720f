#pragma once
// The command transaction: hand a completed frame to the transport and wait for
// the adapter's acknowledgement, resending as the library's constants allow.
#include <atomic>
#include <cstdint>

#include "qbx/driver/ack_flags.h"
#include "qbx/driver/driver_records.h"
#include "qbx/driver/link_state.h"
#include "qbx/driver/status.h"
#include "qbx/platform/clock.h"

namespace qbx::driver {

// Sends `frame` under the transport's transaction lock and waits for the ACK
// flag of `flags` (none: sends once and answers at once, as SendOnly does).
// Each attempt waits ResponseTimeout; a wake-up that is not the command's ACK is
// waited out without resending; a silent attempt is resent until CommandAttempts.
// `mailboxSlot` (the mailbox loads) receives the adapter's mailbox number.
// Answers kSuccess; kNoAnswer; kNoMailBox for a load refused or acknowledged
// without a number; or Send's non-zero result.
DriverStatus SendAdapterCommand(LinkState& state, AckPair* flags, const FrameRecord& frame,
                                std::atomic<std::uint16_t>* mailboxSlot = nullptr);

// The same with the caller's wait per attempt; every wake-up that is not the
// command's ACK uses up the attempt and the next attempt resends at once.
DriverStatus SendAdapterCommandWait(LinkState& state, AckPair* flags, const FrameRecord& frame,
                                    std::atomic<std::uint16_t>* mailboxSlot,
                                    plat::Millis waitPerAttempt);

}  // namespace qbx::driver
