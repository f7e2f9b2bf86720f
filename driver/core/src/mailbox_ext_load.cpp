#include <cstring>

#include "command_support.h"
#include "mailbox_support.h"
#include "qbx/driver/data_link.h"
#include "qbx/driver/mailbox.h"
#include "qbx/driver/mailbox_ext.h"
#include "qbx/driver/services.h"

namespace qbx::driver {

namespace {

using detail::Command;

bool Set(std::uint8_t flag) {
  return flag != 0;
}

std::uint16_t WireOffset(const MailBoxBlockExt& b) {
  return Set(b.transportFlag) ? +b.bufferOffset : kNoBufferOffset;
}

// Ext CAN sends the width as 29 or 11; 12/13 passes the caller's byte on.
std::uint8_t ExtCanWidth(std::uint8_t width) {
  return width == 29 ? 29 : 11;
}

std::uint8_t ExtCanFlagsB(const MailBoxBlockExt& b) {
  return static_cast<std::uint8_t>(b.kind * 16 + (b.identifierWidth == 29 ? 0x04 : 0));
}

// Ext CAN loads send the first byte of the caller's buffer when block byte 21
// asks for it (checked non-null before).
std::uint8_t OptionByte(const MailBoxBlockExt& b) {
  return Set(b.option21) ? b.buffer[0] : std::uint8_t{0};
}

std::uint8_t ExtCanOptionBits(const MailBoxBlockExt& b) {
  return static_cast<std::uint8_t>((Set(b.option20) ? 0x10 : 0) | (Set(b.option21) ? 0x08 : 0));
}

bool Delivers(const MailBoxBlockExt& b) {
  return b.dataCallback != nullptr || (Set(b.copyToBuffer) && b.buffer != nullptr);
}

std::uint8_t ReceiveFlagsA(const MailBoxBlockExt& b, bool extCan) {
  std::uint8_t flags = 0;
  if (Delivers(b)) {
    if (!Set(b.omitTimestamp)) flags |= 0x20;
    if (!Set(b.omitIdentifier)) flags |= 0x40;
    if (!Set(b.omitLength)) flags |= 0x01;
    if (!Set(b.omitData)) flags |= 0x80;
  }
  if (b.receiveOption == 1) flags |= 0x02;
  if (extCan) flags |= ExtCanOptionBits(b);
  return flags;
}

std::uint8_t TransmitFlagsA(const MailBoxBlockExt& b, bool extCan) {
  std::uint8_t flags = 0;
  if (b.transmitOption == 0) flags |= 0x01;
  if (Set(b.transmitOption2)) flags |= 0x02;
  if (b.completionCallback != nullptr || (!extCan && Set(b.completionOption1213))) flags |= 0x04;
  if (b.dataCallback != nullptr && !Set(b.omitTimestamp)) flags |= 0x20;
  if (extCan) flags |= ExtCanOptionBits(b);
  return flags;
}

// The data lies in the adapter buffer and the block leaves it out.
bool DataInBuffer(const MailBoxBlockExt& b) {
  return Set(b.transportFlag) && Set(b.omitData);
}

// Whether a transmit load appends the caller's data: Ext CAN loads always do,
// 12/13 loads unless the data lies in the adapter buffer.
bool AppendsData(const MailBoxBlockExt& b, bool extCan) {
  return extCan || !DataInBuffer(b);
}

void BuildReceive(Command& c, const MailBoxBlockExt& b, bool extCan) {
  c.Byte(b.linkType).Byte(ReceiveFlagsA(b, extCan));
  if (extCan) {
    c.Byte(ExtCanFlagsB(b))
        .Byte(ExtCanWidth(b.identifierWidth))
        .U32(b.identifier)
        .U32(b.mask)
        .U32(b.extraValue)
        .Byte(b.extraByte)
        .Byte(OptionByte(b));
  } else {
    c.Byte(0).Byte(b.identifierWidth).U32(b.identifier).U32(b.mask);
  }
  c.U16(WireOffset(b)).U16(b.length);
}

void BuildTransmit(Command& c, const MailBoxBlockExt& b, bool extCan) {
  c.Byte(b.linkType).U32(b.timingA).Byte(TransmitFlagsA(b, extCan));
  if (extCan) {
    const bool flag01 = b.extTransmitOption == 1 || !DataInBuffer(b);
    c.Byte(static_cast<std::uint8_t>(ExtCanFlagsB(b) + (flag01 ? 0x01 : 0)))
        .Byte(ExtCanWidth(b.identifierWidth))
        .U32(b.identifier)
        .U32(b.extraValue)
        .Byte(b.extraByte)
        .Byte(OptionByte(b));
  } else {
    c.Byte(static_cast<std::uint8_t>(b.flags1213 | (DataInBuffer(b) ? 0x40 : 0)))
        .Byte(b.byte1213)
        .Byte(b.identifierWidth)
        .U32(b.identifier);
  }
  c.U16(WireOffset(b)).U16(b.length).U32(b.timingB).U16(b.timingC);
  if (AppendsData(b, extCan) && b.length > 0) c.Bytes(b.buffer, b.length);
}

// The checks before anything is sent, after the link type.
DriverStatus CheckBlock(const LinkState& state, const MailBoxBlockExt& b, bool extCan) {
  const bool transport = Set(b.transportFlag);
  const bool transmit = Set(b.transmit);
  std::uint16_t limit = 0;
  if (extCan) {
    const bool longForm = transport && !(transmit && b.kind == kSingleFrameKind);
    limit = longForm ? kExtCanTransportLength : kExtCanSingleFrameLength;
  } else if (!transport) {
    limit = k1213SingleFrameLength;
  } else {
    limit = transmit && AppendsData(b, false) ? k1213TransmitFrameDataLength : k1213TransportLength;
  }
  if (b.length > limit) return kBadLength;
  // Bytes read from the caller's buffer need one.
  if (transmit && AppendsData(b, extCan) && b.length > 0 && b.buffer == nullptr) return kBadLength;
  if (extCan && Set(b.option21) && b.buffer == nullptr) return kBadLength;

  if (transport) {
    if (const DriverStatus range = CheckBufferRange(state, b.bufferOffset, b.length);
        range != kSuccess) {
      return range;
    }
  }
  if (extCan && !IsExtCanKind(b.kind)) return kBadKind;
  return kSuccess;
}

void FillRecord(MailBoxRecordExt& r, const MailBoxBlockExt& b, bool extCan, std::uint8_t number) {
  const bool transmit = Set(b.transmit);
  r.linkType = b.linkType;
  r.number = number;
  r.transmit = transmit ? 1 : 0;
  if (extCan || !transmit) r.identifierWidth = b.identifierWidth;
  r.identifier = b.identifier;
  r.mask = b.mask;
  r.dataCallback = b.dataCallback;
  r.transportFlag = b.transportFlag;
  r.bufferOffset = b.bufferOffset;
  r.buffer = b.buffer;
  r.userValue = b.userValue;
  r.omitTimestamp = b.omitTimestamp;
  r.omitData = b.omitData;
  if (!transmit || !extCan) {
    r.omitIdentifier = b.omitIdentifier;
    r.omitLength = b.omitLength;
  }
  if (extCan) {
    r.kind = b.kind;
    r.extraByte = b.extraByte;
    r.extraValue = b.extraValue;
    r.option20 = b.option20;
    r.option21 = b.option21;
  }
  if (!transmit) {
    r.receiveOption = b.receiveOption;
    r.copyToBuffer = b.copyToBuffer;
    r.length = 0;
    return;
  }
  if (extCan) {
    r.extTransmitOption = b.extTransmitOption;
  } else {
    r.flags1213 = b.flags1213;
    r.byte1213 = b.byte1213;
  }
  r.transmitOption2 = b.transmitOption2;
  r.completionCallback = b.completionCallback;
  r.timingA = b.timingA;
  r.timingB = b.timingB;
  r.timingC = b.timingC;
  r.length = b.length;
  // Without transport the lengths are single-frame ones, well inside the data area.
  if (!Set(b.transportFlag) && b.length > 0 && b.length <= sizeof r.data) {
    std::memcpy(r.data, b.buffer, b.length);
  }
}

}  // namespace

DriverStatus LoadMailBoxExt(std::uint16_t handle, MailBoxBlockExt* block) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (block == nullptr || !IsInitDataLinkType(block->linkType)) return kBadLinkType;
  LinkState& s = *state;
  MailBoxBlockExt& b = *block;
  const bool extCan = IsExtCanType(b.linkType);
  // The standard types load through LoadMailBox; 48 has no mailboxes.
  if (!extCan && !IsType1213(b.linkType)) return kBadLinkType;
  if (const DriverStatus check = CheckBlock(s, b, extCan); check != kSuccess) return check;

  const bool transmit = Set(b.transmit);
  Command command(kCommandFrame, transmit ? kCodeLoadTransmit : kCodeLoadReceive);
  if (transmit) {
    BuildTransmit(command, b, extCan);
  } else {
    BuildReceive(command, b, extCan);
  }
  if (!command.Finish()) return kBadLength;

  detail::LoadScope scope(s, transmit);
  // A failed load must not answer with the refusal code of an earlier one.
  s.loadNakCode.store(0);
  AckPair* const flags = &s.Ack(FlagPair::kLoadMailBox);
  DriverStatus transaction;
  if (transmit) {
    // The adapter takes a tenth of a millisecond per frame byte (Ext CAN) or
    // data byte (12/13) to set a long mailbox up before it answers.
    const std::uint32_t bytes = extCan ? command.frame.count : b.length;
    transaction = SendAdapterCommandWait(s, flags, command.frame, &s.ackMailBoxNumber,
                                         s.config.responseTimeout + bytes / 10);
  } else {
    transaction = SendAdapterCommand(s, flags, command.frame, &s.ackMailBoxNumber);
  }
  const detail::LoadEnd end = detail::EndOfLoad(s, transaction);
  if (end.result != kSuccess) {
    if (end.clearAddress) b.record = nullptr;
    return end.result;
  }

  MailBoxRecordExt& record = (*ExtTable(s, b.linkType, transmit))[end.number];
  ClearMailBoxRecord(record);
  b.record = &record;
  FillRecord(record, b, extCan, end.number);
  if (!transmit) (*ExtReceiveCapacity(s, b.linkType))[end.number] = b.length;
  // Published last: the decoder takes the record as loaded from here on.
  detail::StoreFlag(record.inUse, 1);
  return kSuccess;
}

}  // namespace qbx::driver
