/*
 * Builds and sends the commands that change a loaded mailbox or make it transmit. The exported
 * functions only choose flags, an optional length limit and the acknowledged or asynchronous form,
 * then hand over to one shared routine per direction. That routine checks handle and record,
 * appends the fields the flags select in a fixed order, finishes the frame, and only then changes
 * the record and sends. A refusal before the send therefore leaves both adapter and record as they
 * were.
 */
#include <cstring>
#include <optional>

#include "command_support.h"
#include "mailbox_support.h"
#include "qbx/driver/mailbox.h"

namespace qbx::driver {

namespace {

using detail::Command;

enum class Form { kAcknowledged, kAsync };

std::uint16_t SingleFrameLimit(std::uint8_t linkType) {
  if (IsStandardCanType(linkType)) return kCanSingleFrameLength;
  if (IsJ1708Type(linkType)) return kJ1708SingleFrameLength;
  return kJ1850UpdateSingleFrameLength;
}

// A J1708 identifier has a different size per direction: three bytes and a zero for transmit, but
// only bytes 1 and 2 for receive. CAN goes out big-endian and shifted, while J1850 takes the plain
// value through U32.
void AppendIdentifier(Command& c, const MailBoxRecord& r, bool transmit) {
  if (IsStandardCanType(r.linkType)) {
    c.U32Be(CanWireIdentifier(r.identifier, r.identifierWidth));
  } else if (r.linkType == kJ1850Type) {
    c.U32(r.identifier);
  } else if (transmit) {
    c.Bytes(r.j1708Bytes, 3).Byte(0);
  } else {
    c.Bytes(r.j1708Bytes + 1, 2);
  }
}

void AppendMask(Command& c, const MailBoxRecord& r) {
  if (IsStandardCanType(r.linkType)) {
    c.U32Be(CanWireIdentifier(r.mask, r.identifierWidth));
  } else if (r.linkType == kJ1850Type) {
    c.U32(r.mask);
  } else {
    // The J1708 mask lives in bytes 3 and 4 of the same array as the identifier, and two leading
    // zeros bring it to four bytes.
    c.Byte(0).Byte(0).Bytes(r.j1708Bytes + 3, 2);
  }
}

// The record check, then the single-frame rule of offset and length updates.
DriverStatus CheckUpdate(LinkState& state, const MailBoxRecord* record, std::uint8_t flags) {
  if (const DriverStatus check = CheckMailBoxRecord(state, record); check != kSuccess) {
    return check;
  }
  // The length is tested even when only the offset is updated. Records with transport skip this
  // limit.
  if (record->transportFlag == 0 && (flags & (kUpdateOffset | kUpdateLength)) != 0 &&
      record->length > SingleFrameLimit(record->linkType)) {
    return kBadLength;
  }
  return kSuccess;
}

// The pair matters only to the acknowledged form; the asynchronous one reports the send and learns
// nothing of the adapter's verdict.
DriverStatus Send(LinkState& state, Command& command, Form form, FlagPair pair) {
  return form == Form::kAcknowledged ? detail::Run(state, command, pair)
                                     : detail::RunUnacknowledged(state, command);
}

DriverStatus UpdateTransmit(std::uint16_t handle, MailBoxRecord* record, std::uint8_t flags,
                            Form form, std::optional<std::uint16_t> lengthLimit = {}) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (const DriverStatus check = CheckUpdate(*state, record, flags); check != kSuccess) {
    return check;
  }
  MailBoxRecord& r = *record;
  // Only the data-only updates pass a limit, and it applies even when the data is later left out
  // of the frame.
  if (lengthLimit && r.length > *lengthLimit) return kBadLength;
  const bool transport = r.transportFlag != 0;

  std::uint8_t sentFlags = flags;
  detail::UpdateDataPlan plan;
  if (const DriverStatus check =
          detail::PlanUpdateData(r, flags, form == Form::kAsync, sentFlags, plan);
      check != kSuccess) {
    return check;
  }
  const bool sendData = plan.send;
  const bool keepData = plan.keep;

  Command c(form == Form::kAcknowledged ? kCommandFrame : kUnacknowledgedFrame, kCodeUpdateTransmit,
            record);
  // The flags byte tells which fields follow, so the order below is part of the command: timing B,
  // C, A, identifier, offset, length, data. It carries sentFlags rather than flags, because
  // announcing data that stays out would not match the frame.
  c.Byte(r.linkType).Byte(r.number).Byte(sentFlags);
  if (flags & kUpdateTimingB) c.U32(r.timingB);
  if (flags & kUpdateTimingC) c.U16(r.timingC);
  if (flags & kUpdateTimingA) c.U32(r.timingA);
  if (flags & kUpdateIdentifier) AppendIdentifier(c, r, true);
  const std::uint16_t offset = transport ? +r.bufferOffset : kNoBufferOffset;
  if (flags & kUpdateOffset) c.U16(offset);
  if (flags & kUpdateLength) c.U16(r.length);
  if (sendData && r.length > 0) c.Bytes(r.buffer, r.length);
  // Nothing is sent, and the record stays as it was, when the frame would not fit.
  if (!c.Finish()) return kBadLength;

  // Without transport this writes kNoBufferOffset into the record, replacing whatever offset the
  // caller had set there.
  if (flags & kUpdateOffset) r.bufferOffset = offset;
  // The caller's buffer may point inside r.data, hence memmove. The copy precedes the send, so the
  // record holds the new data even if the send then fails.
  if (keepData && r.length > 0 && r.buffer != r.data) std::memmove(r.data, r.buffer, r.length);
  return Send(*state, c, form, FlagPair::kUpdateTransmit);
}

DriverStatus UpdateReceive(std::uint16_t handle, MailBoxRecord* record, std::uint8_t flags,
                           Form form) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (const DriverStatus check = CheckUpdate(*state, record, flags); check != kSuccess) {
    return check;
  }
  MailBoxRecord& r = *record;
  const bool transport = r.transportFlag != 0;
  Command c(form == Form::kAcknowledged ? kCommandFrame : kUnacknowledgedFrame, kCodeUpdateReceive,
            record);
  // A receive update carries no data or timing fields, so the flags go out exactly as the caller
  // gave them.
  c.Byte(r.linkType).Byte(r.number).Byte(flags);
  if (flags & kUpdateIdentifier) AppendIdentifier(c, r, false);
  if (flags & kUpdateMask) AppendMask(c, r);
  const std::uint16_t offset = transport ? +r.bufferOffset : kNoBufferOffset;
  if (flags & kUpdateOffset) c.U16(offset);
  if (flags & kUpdateLength) c.U16(r.length);
  if (!c.Finish()) return kBadLength;
  if (flags & kUpdateOffset) r.bufferOffset = offset;
  return Send(*state, c, form, FlagPair::kUpdateReceive);
}

}  // namespace

DriverStatus UpdateTransmitMailBox(std::uint16_t handle, MailBoxRecord* record,
                                   std::uint8_t flags) {
  return UpdateTransmit(handle, record, flags, Form::kAcknowledged);
}

DriverStatus UpdateTransmitMailBoxAsync(std::uint16_t handle, MailBoxRecord* record,
                                        std::uint8_t flags) {
  return UpdateTransmit(handle, record, flags, Form::kAsync);
}

// This flag selects no field, so the command data is just three bytes: link type, number and
// flags. For link type 7 they are 7, the mailbox number and 0x40.
DriverStatus TransmitMailBox(std::uint16_t handle, MailBoxRecord* record) {
  return UpdateTransmit(handle, record, kUpdateTransmitNow, Form::kAcknowledged);
}

DriverStatus TransmitMailBoxAsync(std::uint16_t handle, MailBoxRecord* record) {
  return UpdateTransmit(handle, record, kUpdateTransmitNow, Form::kAsync);
}

DriverStatus UpdateTransMailBoxData(std::uint16_t handle, MailBoxRecord* record) {
  return UpdateTransmit(handle, record, kUpdateData, Form::kAcknowledged, kTransMailBoxDataLimit);
}

DriverStatus UpdateTransMailBoxDataAsync(std::uint16_t handle, MailBoxRecord* record) {
  return UpdateTransmit(handle, record, kUpdateData, Form::kAsync, kTransMailBoxDataLimit);
}

DriverStatus UpdateReceiveMailBox(std::uint16_t handle, MailBoxRecord* record, std::uint8_t flags) {
  return UpdateReceive(handle, record, flags, Form::kAcknowledged);
}

DriverStatus UpdateReceiveMailBoxAsync(std::uint16_t handle, MailBoxRecord* record,
                                       std::uint8_t flags) {
  return UpdateReceive(handle, record, flags, Form::kAsync);
}

}  // namespace qbx::driver
