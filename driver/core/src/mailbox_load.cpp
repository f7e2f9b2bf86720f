/*
 * Loads a mailbox on a standard CAN, J1708 or J1850 link and hands its record back through the
 * caller's block. The link type picks a family, which decides the length limits, the layout of the
 * command and the fields the record keeps. The block is checked before the command is built,
 * because the builders read the caller's buffer without testing it. The mailbox number comes back
 * with the adapter's answer, so the record is found and filled only after the load has succeeded.
 */
#include <algorithm>
#include <cstring>

#include "command_support.h"
#include "mailbox_support.h"
#include "qbx/driver/data_link.h"
#include "qbx/driver/mailbox.h"
#include "qbx/driver/services.h"

namespace qbx::driver {

namespace {

using detail::Command;

enum class Family { kCan, kJ1708, kJ1850 };

bool Set(std::uint8_t flag) {
  return flag != 0;
}

std::uint16_t WireOffset(const MailBoxBlock& b) {
  return Set(b.transportFlag) ? +b.bufferOffset : kNoBufferOffset;
}

// Whether a receive mailbox hands its messages on at all.
bool Delivers(const MailBoxBlock& b) {
  return b.dataCallback != nullptr || (Set(b.copyToBuffer) && b.buffer != nullptr);
}

// With nothing to deliver to, the field bits stay clear whatever the omit flags say, and
// ReceiveMailBox has to query for messages. A callback with nothing omitted gives 0xF8, and
// receiveOption 1 makes it 0xFA.
std::uint8_t ReceiveFlagsA(const MailBoxBlock& b) {
  std::uint8_t flags = 0;
  if (Delivers(b)) {
    flags |= 0x10;
    if (!Set(b.omitTimestamp)) flags |= 0x20;
    if (!Set(b.omitIdentifier)) flags |= 0x40;
    if (!Set(b.omitLength)) flags |= 0x08;
    if (!Set(b.omitData)) flags |= 0x80;
  }
  if (b.receiveOption == 1) flags |= 0x02;
  return flags;
}

std::uint8_t TransmitFlagsA(const MailBoxBlock& b, Family family) {
  std::uint8_t flags = 0;
  // This option works in reverse: zero sets the bit. With zero here and a completion callback as
  // the only other setting, the result is 0x05.
  if (b.transmitOption == 0) flags |= 0x01;
  if (Set(b.transmitOption2)) flags |= 0x02;
  if (b.completionCallback != nullptr ||
      (family == Family::kJ1708 && Set(b.j1708CompletionOption))) {
    flags |= 0x04;
  }
  if (b.dataCallback != nullptr) {
    flags |= 0x10;
    if (!Set(b.omitTimestamp)) flags |= 0x20;
  }
  return flags;
}

// A transmit load carries its data unless the data lies in the adapter buffer
// and the block leaves it out.
bool DataFollows(const MailBoxBlock& b) {
  return !(Set(b.transportFlag) && Set(b.omitData));
}

void BuildReceive(Command& c, const MailBoxBlock& b, Family family) {
  c.Byte(b.linkType).Byte(ReceiveFlagsA(b));
  switch (family) {
    case Family::kCan:
      // Kind 3 with a 29-bit identifier gives 0x34. CAN identifiers and masks go out through U32Be
      // in their wire form, unlike the plain U32 of J1850.
      c.Byte(static_cast<std::uint8_t>(b.kind * 16 + (b.identifierWidth == 29 ? 0x04 : 0)))
          .U32Be(CanWireIdentifier(b.identifier, b.identifierWidth))
          .U32Be(CanWireIdentifier(b.mask, b.identifierWidth))
          .Byte(b.extraByte)
          .Byte(0);
      break;
    case Family::kJ1850:
      c.Byte(b.identifierWidth == 24 ? 0x04 : 0).U32(b.identifier).U32(b.mask);
      break;
    case Family::kJ1708:
      // Identifier bytes (block 38, 39) and mask bytes (block 40, 41).
      c.Byte(0).Bytes(b.j1708Bytes + 1, 4);
      break;
  }
  c.U16(WireOffset(b)).U16(b.length);
}

void BuildTransmit(Command& c, const MailBoxBlock& b, Family family) {
  // Decided once, so that the flag bit and the appended bytes agree. CAN and J1850 set 0x01 when
  // data follows; J1708 sets 0x40 when it does not.
  const bool data = DataFollows(b);
  c.Byte(b.linkType).U32(b.timingA).Byte(TransmitFlagsA(b, family));
  std::uint32_t minimumTimingB = 1;
  switch (family) {
    case Family::kCan:
      c.Byte(static_cast<std::uint8_t>(b.kind * 16 + (b.identifierWidth == 29 ? 0x04 : 0) +
                                       (data ? 0x01 : 0)))
          .U32Be(CanWireIdentifier(b.identifier, b.identifierWidth))
          .Byte(b.extraByte)
          .Byte(0);
      break;
    case Family::kJ1850:
      c.Byte(static_cast<std::uint8_t>((b.identifierWidth == 24 ? 0x04 : 0) + (data ? 0x01 : 0)))
          .U32(b.identifier);
      break;
    case Family::kJ1708: {
      // Modes 2 and 3 set the chained bit; modes 1 and 2 name a next mailbox. With data and no
      // transport, mode 2 and number 5 send 0x80 and 5, while mode 3 sends 0x80 and 0xFF.
      // Transport or a number past the table also leaves 0xFF.
      const bool chained = b.j1708ChainMode == 2 || b.j1708ChainMode == 3;
      std::uint8_t next = 0xFF;
      if (!Set(b.transportFlag) && (b.j1708ChainMode == 1 || b.j1708ChainMode == 2) &&
          b.j1708ChainedNumber < kMailBoxesPerTable) {
        next = b.j1708ChainedNumber;
      }
      c.Byte(static_cast<std::uint8_t>((data ? 0 : 0x40) | (chained ? 0x80 : 0)))
          .Byte(next)
          .Bytes(b.j1708Bytes, 3);
      minimumTimingB = 10;
      break;
    }
  }
  // A timingB of 0 goes out as 1, or as 10 on J1708, while the record keeps the caller's value.
  // The local copy gives std::max two arguments of the same type.
  const std::uint32_t timingB = b.timingB;
  c.U16(WireOffset(b)).U16(b.length).U32(std::max(timingB, minimumTimingB)).U16(b.timingC);
  if (data && b.length > 0) c.Bytes(b.buffer, b.length);
}

// Relies on a freshly cleared record: fields that a family or direction does not use are skipped,
// not zeroed.
void FillRecord(MailBoxRecord& r, const MailBoxBlock& b, Family family, std::uint8_t number) {
  const bool transmit = Set(b.transmit);
  r.linkType = b.linkType;
  r.number = number;
  r.transmit = transmit ? 1 : 0;
  r.dataCallback = b.dataCallback;
  r.transportFlag = b.transportFlag;
  r.bufferOffset = b.bufferOffset;
  r.buffer = b.buffer;
  r.userValue = b.userValue;
  r.omitTimestamp = b.omitTimestamp;
  r.omitData = b.omitData;
  if (!transmit || family == Family::kJ1708) {
    r.omitIdentifier = b.omitIdentifier;
    r.omitLength = b.omitLength;
  }
  if (family != Family::kJ1708) {
    r.identifierWidth = b.identifierWidth;
    r.identifier = b.identifier;
    r.mask = b.mask;
    if (family == Family::kCan || transmit) {
      r.extraByte = b.extraByte;
      r.kind = b.kind;
    }
  }
  if (!transmit) {
    r.copyToBuffer = b.copyToBuffer;
    r.length = 0;
    // Received data is copied into the caller's buffer up to the length it was
    // loaded with, never beyond.
    r.bufferCapacity = b.length;
    if (family == Family::kJ1708) {
      std::memcpy(r.j1708Bytes + 1, b.j1708Bytes + 1, 4);
    } else {
      r.receiveOption = b.receiveOption;
    }
    return;
  }
  r.completionCallback = b.completionCallback;
  r.transmitOption2 = b.transmitOption2;
  r.timingA = b.timingA;
  r.timingB = b.timingB;
  r.timingC = b.timingC;
  r.length = b.length;
  if (family == Family::kJ1708) {
    r.j1708ChainMode = b.j1708ChainMode;
    r.j1708ChainedNumber = b.j1708ChainedNumber;
    std::memcpy(r.j1708Bytes, b.j1708Bytes, sizeof r.j1708Bytes);
  }
  // CheckBlock has prepared this copy: without transport the data always follows, so a non-zero
  // length comes with a non-null buffer and lies within the family's single-frame limit. Data of a
  // transport load is not kept in the record.
  if (!Set(b.transportFlag) && b.length > 0) std::memcpy(r.data, b.buffer, b.length);
}

// The checks before anything is sent, after the link type.
DriverStatus CheckBlock(const LinkState& state, const MailBoxBlock& b, Family family) {
  if (b.linkType == kStandardCanTypes[0] && b.identifierWidth != 11 && b.identifierWidth != 29) {
    return kBadIdentifierWidth;
  }
  if (b.linkType == kJ1850Type && b.identifierWidth != 24) return kBadIdentifierWidth;

  const bool transport = Set(b.transportFlag);
  const bool transmit = Set(b.transmit);
  std::uint16_t limit = 0;
  switch (family) {
    case Family::kCan: {
      const int channel = CanChannelOf(b.linkType);
      // The long limit needs transport in the block, transport mode on for the channel, and no
      // transmit of the single-frame kind. If one of these fails, the single-frame limit holds.
      const bool longForm = transport && state.transportMode[channel].load() != 0 &&
                            !(transmit && b.kind == kSingleFrameKind);
      limit = longForm ? kCanTransportLength : kCanSingleFrameLength;
      break;
    }
    case Family::kJ1708:
      limit = transport ? kJ1708TransportLength : kJ1708SingleFrameLength;
      break;
    case Family::kJ1850:
      limit = transport ? kJ1850TransportLength : kJ1850SingleFrameLength;
      break;
  }
  if (b.length > limit) return kBadLength;
  // A transmit load reads its data from the caller's buffer.
  if (transmit && DataFollows(b) && b.length > 0 && b.buffer == nullptr) return kBadLength;

  if (transport) {
    if (const DriverStatus range = CheckBufferRange(state, b.bufferOffset, b.length);
        range != kSuccess) {
      return range;
    }
  }
  // Tested last, so a block that is both too long and of a bad kind reports kBadLength.
  if (family == Family::kCan && !IsStandardCanKind(b.kind)) {
    return kBadKind;
  }
  return kSuccess;
}

}  // namespace

DriverStatus LoadMailBox(std::uint16_t handle, MailBoxBlock* block) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (block == nullptr || !IsInitDataLinkType(block->linkType)) return kBadLinkType;
  LinkState& s = *state;
  MailBoxBlock& b = *block;

  Family family;
  if (IsStandardCanType(b.linkType)) {
    family = Family::kCan;
  } else if (IsJ1708Type(b.linkType)) {
    family = Family::kJ1708;
  } else if (b.linkType == kJ1850Type) {
    family = Family::kJ1850;
  } else {
    // The Ext types load through LoadMailBoxExt; 48 has no mailboxes.
    return kBadLinkType;
  }
  if (const DriverStatus check = CheckBlock(s, b, family); check != kSuccess) return check;

  const bool transmit = Set(b.transmit);
  Command command(kCommandFrame, transmit ? kCodeLoadTransmit : kCodeLoadReceive);
  if (transmit) {
    BuildTransmit(command, b, family);
  } else {
    BuildReceive(command, b, family);
  }
  // When the frame does not fit, nothing has been sent and the block's record pointer is
  // untouched.
  if (!command.Finish()) return kBadLength;

  detail::LoadScope scope(s, transmit);
  // The refusal code belongs to the link, not to this call, so one left by an earlier load must
  // not be taken for this one's.
  s.loadNakCode.store(0);
  const DriverStatus transaction =
      SendAdapterCommand(s, &s.Ack(FlagPair::kLoadMailBox), command.frame, &s.ackMailBoxNumber);
  const detail::LoadEnd end = detail::EndOfLoad(s, transaction);
  if (end.result != kSuccess) {
    if (end.clearAddress) b.record = nullptr;
    return end.result;
  }

  MailBoxRecord& record = (*StandardTable(s, b.linkType, transmit))[end.number];
  // Drops what an earlier load under this number left behind, which FillRecord would not overwrite
  // in full.
  ClearMailBoxRecord(record);
  b.record = &record;
  FillRecord(record, b, family, end.number);
  // Published last: the decoder takes the record as loaded from here on.
  detail::StoreFlag(record.inUse, 1);
  return kSuccess;
}

}  // namespace qbx::driver
