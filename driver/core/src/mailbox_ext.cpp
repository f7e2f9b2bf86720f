/*
 * Updates, transmits, reads and unloads mailboxes already loaded on Ext CAN and 12/13 links. Each
 * call finds the link by handle, checks the record against the link's Ext tables and builds a
 * command from its fields. Acknowledged and async updates share one builder per direction and part
 * in the frame code and in Send. A read either serves the message already in the record or queries
 * the adapter, and then the record's flags and the link's receive event bring the answer to the
 * waiting caller.
 */
#include "qbx/driver/mailbox_ext.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "command_support.h"
#include "mailbox_support.h"
#include "qbx/driver/mailbox.h"
#include "record_flags.h"

namespace qbx::driver {

namespace {

using detail::Command;

enum class Form { kAcknowledged, kAsync };

std::uint16_t SingleFrameLimit(const MailBoxRecordExt& r) {
  return IsExtCanType(r.linkType) ? kExtCanSingleFrameLength : k1213UpdateSingleFrameLength;
}

// The width byte and identifier of an identifier update (12/13 transmit
// records send their 12/13 byte first). Ext CAN sends the width as its loads do.
void AppendIdentifier(Command& c, const MailBoxRecordExt& r, bool transmit) {
  const bool extCan = IsExtCanType(r.linkType);
  if (!extCan && transmit) c.Byte(r.byte1213);
  const std::uint8_t width =
      extCan ? static_cast<std::uint8_t>(r.identifierWidth == 29 ? 29 : 11) : r.identifierWidth;
  c.Byte(width).U32(r.identifier);
}

// The Ext CAN fields of 0x100 and 0x800, in both directions.
void AppendExtCanFields(Command& c, const MailBoxRecordExt& r, std::uint16_t flags) {
  if (!IsExtCanType(r.linkType)) return;
  if (flags & kUpdateExtraValue) c.U32(r.extraValue);
  if (flags & kUpdateOptions) {
    c.Byte(static_cast<std::uint8_t>((r.option20 != 0 ? 0x10 : 0) | (r.option21 != 0 ? 0x08 : 0)));
  }
}

DriverStatus CheckUpdate(LinkState& state, const MailBoxRecordExt* record, std::uint16_t flags) {
  if (const DriverStatus check = CheckMailBoxRecordExt(state, record); check != kSuccess) {
    return check;
  }
  // The length is tested here only when the offset or length is being updated. With transport this
  // limit does not apply, and an oversized frame is left for Finish to refuse.
  if (record->transportFlag == 0 && (flags & (kUpdateOffset | kUpdateLength)) != 0 &&
      record->length > SingleFrameLimit(*record)) {
    return kBadLength;
  }
  return kSuccess;
}

DriverStatus Send(LinkState& state, Command& command, Form form, FlagPair pair) {
  return form == Form::kAcknowledged ? detail::Run(state, command, pair)
                                     : detail::RunUnacknowledged(state, command);
}

// The flags word announces the fields, so each append must keep its place and width. With only
// kUpdateTimingB and kUpdateLength set and no data planned, 1 + 1 + 2 + 4 + 2 = 10 bytes are
// appended.
DriverStatus UpdateTransmit(std::uint16_t handle, MailBoxRecordExt* record, std::uint16_t flags,
                            Form form) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (const DriverStatus check = CheckUpdate(*state, record, flags); check != kSuccess) {
    return check;
  }
  MailBoxRecordExt& r = *record;
  const bool transport = r.transportFlag != 0;

  // The plan may change the flags that go on the wire, so the header uses sentFlags, while the
  // choice of fields below stays with the caller's flags.
  std::uint16_t sentFlags = flags;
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
  c.Byte(r.linkType).Byte(r.number).U16(sentFlags);
  if (flags & kUpdateTimingB) c.U32(r.timingB);
  if (flags & kUpdateTimingC) c.U16(r.timingC);
  if (flags & kUpdateTimingA) c.U32(r.timingA);
  if (flags & kUpdateIdentifier) AppendIdentifier(c, r, true);
  AppendExtCanFields(c, r, flags);
  const std::uint16_t offset = transport ? +r.bufferOffset : kNoBufferOffset;
  if (flags & kUpdateOffset) c.U16(offset);
  if (flags & kUpdateLength) c.U16(r.length);
  // Data comes from the caller's buffer, not from the record's own copy, and a zero length leaves
  // the buffer unread.
  if (sendData && r.length > 0) c.Bytes(r.buffer, r.length);
  // Nothing is sent, and the record stays as it was, when the frame would not fit.
  if (!c.Finish()) return kBadLength;

  // Without transport this puts kNoBufferOffset into the record, so it matches what is sent. It
  // stays in place if the send then fails.
  if (flags & kUpdateOffset) r.bufferOffset = offset;
  // The buffer may point into the record's own data area, so the copy must allow overlap; memcpy
  // would not.
  if (keepData && r.length > 0 && r.buffer != r.data) std::memmove(r.data, r.buffer, r.length);
  return Send(*state, c, form, FlagPair::kUpdateTransmit);
}

DriverStatus UpdateReceive(std::uint16_t handle, MailBoxRecordExt* record, std::uint16_t flags,
                           Form form) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (const DriverStatus check = CheckUpdate(*state, record, flags); check != kSuccess) {
    return check;
  }
  MailBoxRecordExt& r = *record;
  const bool transport = r.transportFlag != 0;
  Command c(form == Form::kAcknowledged ? kCommandFrame : kUnacknowledgedFrame, kCodeUpdateReceive,
            record);
  c.Byte(r.linkType).Byte(r.number).U16(flags);
  if (flags & kUpdateIdentifier) AppendIdentifier(c, r, false);
  AppendExtCanFields(c, r, flags);
  if (flags & kUpdateMask) c.U32(r.mask);
  const std::uint16_t offset = transport ? +r.bufferOffset : kNoBufferOffset;
  if (flags & kUpdateOffset) c.U16(offset);
  // The new length goes to the adapter only. The capacity noted at load time stays, so copies to
  // the caller's buffer keep to the old bound.
  if (flags & kUpdateLength) c.U16(r.length);
  if (!c.Finish()) return kBadLength;
  if (flags & kUpdateOffset) r.bufferOffset = offset;
  return Send(*state, c, form, FlagPair::kUpdateReceive);
}

// The record's data into the caller's buffer, never more than the receive
// length the mailbox was loaded with.
void CopyToCallersBuffer(LinkState& state, MailBoxRecordExt& r) {
  if (r.buffer == nullptr) return;
  // The capacity is found by link type and number, so the record must have passed its check. A
  // 12-byte message with a capacity of 8 copies 8 bytes.
  const std::uint16_t capacity = (*ExtReceiveCapacity(state, r.linkType))[r.number];
  const std::size_t n = std::min<std::size_t>({r.length, capacity, sizeof r.data});
  if (n > 0) std::memcpy(r.buffer, r.data, n);
}

}  // namespace

// Callers read the record's fields as soon as this returns kSuccess, so a null record has to fail
// here.
DriverStatus CheckMailBoxRecordExt(LinkState& state, const MailBoxRecordExt* record) {
  MailBoxTableExt* const tables[] = {&state.extCanReceive[0],  &state.extCanReceive[1],
                                     &state.extCanReceive[2],  &state.extCanReceive[3],
                                     &state.extCanTransmit[0], &state.extCanTransmit[1],
                                     &state.extCanTransmit[2], &state.extCanTransmit[3],
                                     &state.ext1213Receive,    &state.ext1213Transmit};
  return detail::CheckRecordIn<MailBoxRecordExt>(
      tables, record,
      [&](std::uint8_t linkType, bool transmit) { return ExtTable(state, linkType, transmit); });
}

DriverStatus UnloadMailBoxExt(std::uint16_t handle, MailBoxRecordExt* record) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (const DriverStatus check = CheckMailBoxRecordExt(*state, record); check != kSuccess) {
    return check;
  }
  Command command(kCommandFrame, record->transmit != 0 ? kCodeUnloadTransmit : kCodeUnloadReceive,
                  record);
  command.Byte(record->linkType).Byte(record->number);
  const DriverStatus result = detail::Run(*state, command, FlagPair::kUnloadMailBox);
  // The record is given up only when the unload succeeded; after a failure it still counts as
  // loaded.
  if (result == kSuccess) detail::StoreFlag(record->inUse, 0);
  return result;
}

DriverStatus UpdateTransmitMailBoxExt(std::uint16_t handle, MailBoxRecordExt* record,
                                      std::uint16_t flags) {
  return UpdateTransmit(handle, record, flags, Form::kAcknowledged);
}

DriverStatus UpdateTransmitMailBoxAsyncExt(std::uint16_t handle, MailBoxRecordExt* record,
                                           std::uint16_t flags) {
  return UpdateTransmit(handle, record, flags, Form::kAsync);
}

DriverStatus TransmitMailBoxExt(std::uint16_t handle, MailBoxRecordExt* record) {
  return UpdateTransmit(handle, record, kUpdateTransmitNow, Form::kAcknowledged);
}

DriverStatus TransmitMailBoxAsyncExt(std::uint16_t handle, MailBoxRecordExt* record) {
  return UpdateTransmit(handle, record, kUpdateTransmitNow, Form::kAsync);
}

DriverStatus UpdateReceiveMailBoxExt(std::uint16_t handle, MailBoxRecordExt* record,
                                     std::uint16_t flags) {
  return UpdateReceive(handle, record, flags, Form::kAcknowledged);
}

DriverStatus UpdateReceiveMailBoxAsyncExt(std::uint16_t handle, MailBoxRecordExt* record,
                                          std::uint16_t flags) {
  return UpdateReceive(handle, record, flags, Form::kAsync);
}

DriverStatus ReceiveMailBoxExt(std::uint16_t handle, MailBoxRecordExt* record) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (const DriverStatus check = CheckMailBoxRecordExt(*state, record); check != kSuccess) {
    return check;
  }
  LinkState& s = *state;
  MailBoxRecordExt& r = *record;
  const bool omitsAny =
      r.omitTimestamp != 0 || r.omitIdentifier != 0 || r.omitLength != 0 || r.omitData != 0;
  const bool copies = r.copyToBuffer != 0 && r.buffer != nullptr;

  // A mailbox that receives every field already holds the last message.
  if (!omitsAny && (r.dataCallback != nullptr || copies)) {
    // The copy comes first so that the callback finds the buffer filled. The callback runs on the
    // caller's thread, before this function returns.
    if (copies) CopyToCallersBuffer(s, r);
    if (const MailBoxCallbackExt callback = r.dataCallback) callback(record);
    return kSuccess;
  }

  // The mask names the fields wanted, so the omit flags are inverted: nothing omitted gives 0x27,
  // or 0xA7 with transport. The load flags use other bits; there 0x20 asks for the timestamp, here
  // for the length.
  std::uint8_t mask = 0;
  if (r.omitLength == 0) mask |= 0x20;
  if (r.omitData == 0) mask |= 0x01;
  if (r.transportFlag != 0) mask |= 0x80;
  if (r.omitIdentifier == 0) mask |= 0x02;
  if (r.omitTimestamp == 0) mask |= 0x04;
  Command c(kCommandFrame, kCodeReceiveMailBox, record);
  c.Byte(r.linkType).Byte(r.number).Byte(mask);

  // Held until return, because the flags and the event below serve one query at a time.
  std::lock_guard<std::mutex> query(s.QueryLock(AnswerKind::kReceive));
  // Everything is set up before the command goes out, since the answer can arrive while Run is
  // still busy. Clearing updated or the event afterwards could wipe out that answer.
  detail::StoreFlag(r.answerMask, mask);
  detail::StoreFlag(r.updated, 0);
  detail::StoreFlag(r.queryInProgress, 1);
  s.AnswerEvent(AnswerKind::kReceive).Reset();
  DriverStatus result = detail::Run(s, c, FlagPair::kReceiveMailBox);
  if (result == kSuccess) {
    // The receive event also wakes for other mailboxes' data: wait on until
    // this record is filled or the time is up.
    const plat::Millis deadline = plat::DeadlineAfter(s.config.responseTimeout);
    // The flag is tested before the first wait, so an answer that came during Run costs none. With
    // 100 ms allowed and an unrelated wake after 30, the next wait is at most 70.
    while (detail::LoadFlag(r.updated) == 0) {
      const plat::Millis left = plat::Remaining(deadline);
      if (left <= 0) break;
      s.AnswerEvent(AnswerKind::kReceive).Wait(left);
    }
    if (detail::LoadFlag(r.updated) == 0) {
      result = kNoAnswer;
    } else {
      // copyToBuffer is not consulted on this path: a non-null buffer is enough.
      CopyToCallersBuffer(s, r);
    }
  }
  // Reached after success, failure and timeout alike, so no query is left marked as open.
  detail::StoreFlag(r.queryInProgress, 0);
  return result;
}

}  // namespace qbx::driver
