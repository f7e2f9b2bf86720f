#pragma once
// The transmission planner: which driver call hands a send message to the
// adapter (a standing mailbox's update or a one-shot load), and the mailbox
// block or update it makes. Pure: no lock, no driver call, no state.
#include <cstdint>
#include <span>

#include "formats.h"
#include "qbx/driver/driver_records.h"

namespace qbx::rp1210 {

// Adapter-buffer offsets of the data of transmissions that use the buffer.
inline constexpr std::uint16_t kJ1939TransportOffsetBelowLevel5 = 1785;
inline constexpr std::uint16_t kJ1708OneShotOffset = 6881;
inline constexpr std::uint16_t kJ1850OneShotOffset = 508;
// From interface level 5, by J1939 channel (kind 0, 4, 8, 9).
std::uint16_t J1939TransportOffset(ProtocolKind kind);

// What decides how a message reaches the adapter.
struct TransmitTarget {
  ProtocolKind kind = ProtocolKind::kJ1939;
  std::uint8_t linkCode = 0;
  int interfaceLevel = 0;
  driver::MailBoxRecord* standingTransmit = nullptr;
  driver::MailBoxRecord* standingStandard = nullptr;  // CAN standard frames
  driver::MailBoxRecord* standingClaim = nullptr;     // J1939 address claims
};

// The driver call that hands one message to the adapter.
struct TransmitPlan {
  enum class Way { kNone, kStandingUpdate, kOneShotLoad };
  Way way = Way::kNone;  // kNone: this adapter cannot send it
  // A completion callback will report the end; otherwise the message is
  // done as soon as the call succeeded.
  bool awaitsCompletion = true;
  // A one-shot load answered 10 (no free mailbox) is tried again.
  bool retriesWhenNoMailbox = false;

  // Standing update: the mailbox and what the message puts into it.
  driver::MailBoxRecord* standing = nullptr;
  std::uint32_t identifier = 0;
  bool j1708Identifier = false;  // the identifier is j1708Id
  std::uint8_t j1708Id[3]{};
  bool identifierAlways = false;  // sent with every update (standard CAN frames)
  // UpdateTransmitMailBoxAsync: the claim mailbox's completion reports the end.
  bool async = false;

  // One-shot load; the caller sets the user value at the hand-off.
  driver::MailBoxBlock block{};

  // The data bytes, inside the message.
  std::uint8_t* data = nullptr;
  std::uint16_t length = 0;
};

// Plans the transmission of a valid send message (at least its format's fixed
// head). followed: something waits for the end of a single frame. claim: an
// address-claim message (below level 5 it takes the standing claim mailbox).
TransmitPlan PlanTransmission(const TransmitTarget& target, std::span<std::uint8_t> message,
                              bool followed, bool claim = false);
// UpdateTransmitMailBox flags for a standing update: transmit now with the
// data, plus the length and the identifier when they differ from the record's.
std::uint8_t StandingUpdateFlags(const driver::MailBoxRecord& record, const TransmitPlan& plan);

}  // namespace qbx::rp1210
