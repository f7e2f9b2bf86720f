#include <algorithm>
#include <cstring>

#include "command_support.h"
#include "qbx/driver/mailbox.h"
#include "record_flags.h"

namespace qbx::driver {

namespace {

// The record's data into the caller's buffer, never more than the receive
// length the mailbox was loaded with.
void CopyToCallersBuffer(MailBoxRecord& r) {
  if (r.buffer == nullptr) return;
  const std::size_t n = std::min<std::size_t>({r.length, r.bufferCapacity, sizeof r.data});
  if (n > 0) std::memcpy(r.buffer, r.data, n);
}

}  // namespace

DriverStatus ReceiveMailBox(std::uint16_t handle, MailBoxRecord* record) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (const DriverStatus check = CheckMailBoxRecord(*state, record); check != kSuccess) {
    return check;
  }
  LinkState& s = *state;
  MailBoxRecord& r = *record;
  const bool omitsAny =
      r.omitTimestamp != 0 || r.omitIdentifier != 0 || r.omitLength != 0 || r.omitData != 0;
  const bool copies = r.copyToBuffer != 0 && r.buffer != nullptr;

  // A mailbox that receives every field already holds the last message.
  if (!omitsAny && (r.dataCallback != nullptr || copies)) {
    if (copies) CopyToCallersBuffer(r);
    if (const MailBoxCallback callback = r.dataCallback) callback(record);
    return kSuccess;
  }

  std::uint8_t mask = 0;
  if (r.omitLength == 0) mask |= 0x20;
  if (r.omitData == 0) mask |= 0x01;
  if (r.transportFlag != 0) mask |= 0x80;
  if (r.omitIdentifier == 0) mask |= 0x02;
  if (r.omitTimestamp == 0) mask |= 0x04;
  detail::Command c(kCommandFrame, kCodeReceiveMailBox, record);
  c.Byte(r.linkType).Byte(r.number).Byte(mask);

  std::lock_guard<std::mutex> query(s.QueryLock(AnswerKind::kReceive));
  detail::StoreFlag(r.answerMask, mask);
  detail::StoreFlag(r.updated, 0);
  detail::StoreFlag(r.queryInProgress, 1);
  s.AnswerEvent(AnswerKind::kReceive).Reset();
  DriverStatus result = detail::Run(s, c, FlagPair::kReceiveMailBox);
  if (result == kSuccess) {
    // The receive event also wakes for other mailboxes' data: wait on until
    // this record is filled or the time is up.
    const plat::Millis deadline = plat::DeadlineAfter(s.config.responseTimeout);
    while (detail::LoadFlag(r.updated) == 0) {
      const plat::Millis left = plat::Remaining(deadline);
      if (left <= 0) break;
      s.AnswerEvent(AnswerKind::kReceive).Wait(left);
    }
    if (detail::LoadFlag(r.updated) == 0) {
      result = kNoAnswer;
    } else {
      CopyToCallersBuffer(r);
    }
  }
  detail::StoreFlag(r.queryInProgress, 0);
  return result;
}

}  // namespace qbx::driver
