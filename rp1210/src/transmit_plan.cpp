#include "transmit_plan.h"

#include <cstring>

#include "driver_callbacks.h"
#include "qbx/platform/byte_order.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {

namespace {

driver::MailBoxBlock OneShotBlock(const TransmitTarget& target, std::uint8_t* data,
                                  std::uint16_t length) {
  driver::MailBoxBlock b{};
  b.linkType = target.linkCode;
  b.transmit = 1;
  b.transmitOption = 1;
  b.omitTimestamp = 1;
  b.omitIdentifier = 1;
  b.timingC = 1;
  b.length = length;
  b.buffer = data;
  b.dataCallback = &Rp1210OnMailboxTransmitted;
  return b;
}

bool OneShotLevel(const TransmitTarget& target) {
  return target.interfaceLevel >= 5;
}

// The data bytes: what follows the format's head.
void DataAfter(TransmitPlan& plan, std::span<std::uint8_t> message, std::size_t head) {
  plan.data = message.data() + head;
  plan.length = static_cast<std::uint16_t>(message.size() - head);
}

void StandingUpdate(TransmitPlan& plan, driver::MailBoxRecord* mailbox) {
  plan.way = TransmitPlan::Way::kStandingUpdate;
  plan.standing = mailbox;
}

// A one-shot load of the data with the adapter's defaults.
void OneShotLoad(TransmitPlan& plan, const TransmitTarget& target) {
  plan.way = TransmitPlan::Way::kOneShotLoad;
  plan.block = OneShotBlock(target, plan.data, plan.length);
}

// A single frame ends with its load unless something follows it.
void SingleFrame(TransmitPlan& plan, bool followed) {
  plan.awaitsCompletion = followed;
  plan.block.dataCallback = followed ? &Rp1210OnMailboxTransmitted : &Rp1210IgnoreMailboxEvent;
}

// A single frame in a one-shot mailbox of its own, tried again while no
// mailbox is free.
void OneShotFrame(TransmitPlan& plan, const TransmitTarget& target, std::uint8_t width,
                  bool followed) {
  OneShotLoad(plan, target);
  plan.block.kind = 1;
  plan.block.identifierWidth = width;
  plan.block.identifier = plan.identifier;
  plan.retriesWhenNoMailbox = true;
  SingleFrame(plan, followed);
}

// The adapter's transport: broadcast when asked, else connection mode to the
// destination. Below level 5 only the first channel has it.
TransmitPlan PlanJ1939Transport(TransmitPlan plan, const TransmitTarget& target,
                                const std::uint8_t* m) {
  const bool oneShotLevel = OneShotLevel(target);
  if (!oneShotLevel && target.kind != ProtocolKind::kJ1939) return plan;
  OneShotLoad(plan, target);
  plan.block.kind = (m[kJ1939TxHowPriorityOffset] & kJ1939HowBroadcast) != 0 ? 2 : 4;
  plan.block.identifierWidth = 29;
  plan.block.identifier = plan.identifier;
  plan.block.extraByte = m[kJ1939TxDestinationOffset];
  plan.block.transportFlag = 1;
  plan.block.bufferOffset =
      oneShotLevel ? J1939TransportOffset(target.kind) : kJ1939TransportOffsetBelowLevel5;
  plan.retriesWhenNoMailbox = oneShotLevel;
  return plan;
}

TransmitPlan PlanJ1939(const TransmitTarget& target, std::span<std::uint8_t> message, bool followed,
                       bool claim) {
  TransmitPlan plan;
  if (message.size() < static_cast<std::size_t>(kJ1939TxHeaderLength)) return plan;
  const std::uint8_t* m = message.data();
  DataAfter(plan, message, kJ1939TxHeaderLength);
  plan.identifier = J1939SendIdentifier(m);
  if (plan.length > kSingleFrameMax) return PlanJ1939Transport(plan, target, m);
  if (!OneShotLevel(target)) {
    // Claims have a standing mailbox of their own, so they never wait for
    // the standing transmit mailbox's record to be rewritten.
    driver::MailBoxRecord* mailbox = claim ? target.standingClaim : target.standingTransmit;
    if (target.kind != ProtocolKind::kJ1939 || mailbox == nullptr) return plan;
    StandingUpdate(plan, mailbox);
    plan.async = claim;
    return plan;
  }
  OneShotFrame(plan, target, 29, followed);
  plan.block.extraByte = m[kJ1939TxDestinationOffset];
  return plan;
}

// Priority, MID and the first data byte travel as the mailbox identifier.
TransmitPlan PlanJ1708(const TransmitTarget& target, std::span<std::uint8_t> message) {
  TransmitPlan plan;
  if (message.size() < 3) return plan;
  const std::uint8_t* m = message.data();
  DataAfter(plan, message, 3);
  plan.j1708Identifier = true;
  std::memcpy(plan.j1708Id, m, 3);
  if (!OneShotLevel(target)) {
    if (target.standingTransmit == nullptr) return plan;
    StandingUpdate(plan, target.standingTransmit);
    return plan;
  }
  OneShotLoad(plan, target);
  plan.block.linkType = 1;
  std::memcpy(plan.block.j1708Bytes, m, 3);
  plan.block.transportFlag = plan.length >= 20 ? 1 : 0;
  plan.block.bufferOffset = kJ1708OneShotOffset;
  return plan;
}

TransmitPlan PlanCan(const TransmitTarget& target, std::span<std::uint8_t> message, bool followed) {
  TransmitPlan plan;
  if (message.empty()) return plan;
  const std::uint8_t* m = message.data();
  const bool standard = m[0] == kCanTypeStandard || m[0] == '0';
  const std::size_t head = standard ? 3 : 5;
  if (message.size() < head) return plan;
  DataAfter(plan, message, head);
  plan.identifier = standard ? plat::Be16(m + 1) & 0x7FF : plat::Be32(m + 1) & 0x1FFFFFFF;
  if (!OneShotLevel(target)) {
    driver::MailBoxRecord* mailbox = standard ? target.standingStandard : target.standingTransmit;
    if (target.kind != ProtocolKind::kCan || mailbox == nullptr) return plan;
    StandingUpdate(plan, mailbox);
    plan.identifierAlways = standard;
    return plan;
  }
  OneShotFrame(plan, target, standard ? 11 : 29, followed);
  return plan;
}

// J1850: 3, two unused bytes, the 3-byte header, the data. Only one-shot
// mailboxes carry it.
TransmitPlan PlanJ1850(const TransmitTarget& target, std::span<std::uint8_t> message,
                       bool followed) {
  TransmitPlan plan;
  if (message.size() < static_cast<std::size_t>(kJ1850TxHeaderLength) || !OneShotLevel(target)) {
    return plan;
  }
  DataAfter(plan, message, kJ1850TxHeaderLength);
  plan.identifier = (std::uint32_t{message[3]} << 16) | plat::Be16(message.data() + 4);
  OneShotLoad(plan, target);
  plan.block.linkType = 2;
  plan.block.identifierWidth = 24;
  plan.block.identifier = plan.identifier;
  plan.block.transportFlag = 1;
  plan.block.bufferOffset = kJ1850OneShotOffset;
  plan.retriesWhenNoMailbox = true;
  SingleFrame(plan, followed);
  return plan;
}

}  // namespace

std::uint16_t J1939TransportOffset(ProtocolKind kind) {
  switch (kind) {
    case ProtocolKind::kJ1939Channel2:
      return 10959;
    case ProtocolKind::kJ1939Channel3:
      return 16317;
    case ProtocolKind::kJ1939Channel4:
      return 21675;
    default:
      return 4589;
  }
}

TransmitPlan PlanTransmission(const TransmitTarget& target, std::span<std::uint8_t> message,
                              bool followed, bool claim) {
  if (IsJ1939(target.kind)) return PlanJ1939(target, message, followed, claim);
  if (IsJ1708(target.kind)) return PlanJ1708(target, message);
  if (IsCan(target.kind)) return PlanCan(target, message, followed);
  return PlanJ1850(target, message, followed);
}

std::uint8_t StandingUpdateFlags(const driver::MailBoxRecord& record, const TransmitPlan& plan) {
  constexpr std::uint8_t kTransmitWithData = 0x41;
  constexpr std::uint8_t kLength = 0x20;
  constexpr std::uint8_t kIdentifier = 0x02;
  std::uint8_t flags = kTransmitWithData;
  const std::uint16_t length = record.length;
  if (length != plan.length) flags |= kLength;
  bool identifierDiffers = plan.identifierAlways;
  if (plan.j1708Identifier) {
    for (int i = 0; i < 3; ++i) identifierDiffers |= record.j1708Bytes[i] != plan.j1708Id[i];
  } else {
    const std::uint32_t identifier = record.identifier;
    identifierDiffers |= identifier != plan.identifier;
  }
  if (identifierDiffers) flags |= kIdentifier;
  return flags;
}

}  // namespace qbx::rp1210
