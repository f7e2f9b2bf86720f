#include "qbx/driver/decoder.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "decoder_parts.h"
#include "qbx/driver/adapter_frame.h"
#include "qbx/platform/byte_order.h"
#include "qbx/platform/clock.h"
#include "record_flags.h"

namespace qbx::driver {

namespace {

using detail::DecodeMailBoxData;
using detail::LoadFlag;
using detail::StoreFlag;
using plat::Be32;
using plat::Le16;
using plat::Le32;

using Data = detail::FrameData;

// Stores an answer under the answer lock, marks it received, then wakes the query.
template <typename Write>
void StoreAnswer(LinkState& state, AnswerKind kind, Write&& write) {
  {
    std::lock_guard<std::mutex> lock(state.objects->answerMutex);
    write();
    state.AnswerReceived(kind).store(1);
  }
  state.AnswerEvent(kind).Set();
}

// Copies a text answer: up to its NUL, at most what the frame holds and what the
// area holds less its terminator; the area is always terminated.
void CopyText(const Data& d, char* area, std::size_t areaSize) {
  const std::size_t limit = std::min(d.n, areaSize - 1);
  std::size_t len = 0;
  while (len < limit && d.p[len] != 0) ++len;
  std::memset(area, 0, areaSize);
  std::memcpy(area, d.p, len);
}

// --- acknowledgements ---

void DecodeAcknowledgement(LinkState& state, std::uint8_t code, const Data& d) {
  if (const auto pair = FlagPairOfCode(code)) {
    AckPair& flags = state.Ack(*pair);
    const bool nak = d.Has(1) && (d.p[0] & 0x80) != 0;
    if (IsMailBoxLoad(code)) {
      if (nak) {
        state.loadNakCode.store(d.p[0]);
        state.ackMailBoxNumber.store(kNoMailBoxNumber);
        state.loadingMailBoxNumber.store(kNoMailBoxNumber);
        flags.nak.store(1);
      } else {
        // An acknowledgement without a data byte carries no valid number.
        const std::uint16_t number = d.Has(1) ? d.p[0] : kNoMailBoxNumber;
        state.ackMailBoxNumber.store(number);
        state.loadingMailBoxNumber.store(number);
        flags.ack.store(1);
      }
    } else if (nak) {
      if (CodeHasNakFlag(code)) flags.nak.store(1);
      if (code == 0x35 && d.p[0] == 0x89) state.serialNumberStatus.store(kSerialNumberRefused);
    } else {
      flags.ack.store(1);
    }
  }
  // Every acknowledgement wakes the waiting transaction, flagged or not.
  state.objects->acknowledgement.Set();
}

// --- link events (0x01) ---

// The load of a mailbox may still be filling its record when the adapter
// reports on it (a one-shot mailbox transmits and may be released at once, or
// fails on the bus and is named in a link event): wait for the load, never
// longer than ResponseTimeout, and go on either way.
class LoadingRecordWait {
 public:
  LoadingRecordWait(LinkState& state, std::uint8_t number) {
    if (number != state.loadingMailBoxNumber.load()) return;
    // The end of that load, not the state mutex: the next load may hold the
    // mutex across its own command, whose acknowledgement this thread decodes.
    std::unique_lock<std::mutex> lk(state.objects->loadEndMutex);
    plat::CurrentClock().WaitUntil(state.objects->loadEnded, lk,
                                   plat::DeadlineAfter(state.config.responseTimeout),
                                   [&] { return state.loadingMailBoxNumber.load() != number; });
  }
  LoadingRecordWait(const LoadingRecordWait&) = delete;
  LoadingRecordWait& operator=(const LoadingRecordWait&) = delete;
};

void DecodeLinkEvent(LinkState& state, const Data& d) {
  if (!d.Has(1)) return;
  const std::uint8_t type = d.p[0];
  if (IsStandardCanType(type) || IsJ1708Type(type)) {
    const LinkEventCallback callback = state.linkEventCallback.load();
    if (!callback) return;
    MailBoxRecord* record = nullptr;
    // A CAN event code of 6 or more names the transmit mailbox that failed.
    if (IsStandardCanType(type) && d.Has(3) && d.p[1] >= 6 && d.p[2] < kMailBoxesPerTable) {
      record = &(*StandardTable(state, type, true))[d.p[2]];
    }
    std::optional<LoadingRecordWait> wait;
    if (record) wait.emplace(state, d.p[2]);
    callback(record, d.p);
  } else if (IsExtCanType(type) || IsType1213(type)) {
    const LinkEventCallbackExt callback = state.extLinkEventCallback.load();
    if (!callback) return;
    MailBoxRecordExt* record = nullptr;
    // Named whenever the event carries its mailbox byte, whatever the transport.
    if (d.Has(3) && d.p[2] < kMailBoxesPerTable) {
      record = &(*ExtTable(state, type, true))[d.p[2]];
    }
    std::optional<LoadingRecordWait> wait;
    if (record) wait.emplace(state, d.p[2]);
    callback(record, d.p);
  }
}

// --- transmit mailboxes (0x21 released, 0x22 complete) ---

MailBoxCallback PerTypeTransmitCallback(LinkState& state, std::uint8_t type) {
  if (IsStandardCanType(type)) return state.canTransmitCallback[CanChannelOf(type)].load();
  if (IsJ1708Type(type)) return state.j1708TransmitCallback.load();
  if (type == kJ1850Type) return state.j1850TransmitCallback.load();
  return nullptr;
}

MailBoxCallbackExt PerTypeTransmitCallbackExt(LinkState& state, std::uint8_t type) {
  if (IsExtCanType(type)) return state.extCanTransmitCallback[CanChannelOf(type)].load();
  if (IsType1213(type)) return state.ext1213TransmitCallback.load();
  return nullptr;
}

void DecodeTransmitReleased(LinkState& state, const Data& d) {
  if (!d.Has(2) || d.p[1] >= kMailBoxesPerTable) return;
  const std::uint8_t type = d.p[0];
  MailBoxTable* table = StandardTable(state, type, true);
  MailBoxTableExt* ext = table ? nullptr : ExtTable(state, type, true);
  if (!table && !ext) return;
  const LoadingRecordWait wait(state, d.p[1]);
  if (table) {
    MailBoxRecord& record = (*table)[d.p[1]];
    StoreFlag(record.inUse, 0);
    if (const MailBoxCallback callback = record.completionCallback) callback(&record);
  } else {
    MailBoxRecordExt& record = (*ext)[d.p[1]];
    StoreFlag(record.inUse, 0);
    if (const MailBoxCallbackExt callback = record.completionCallback) callback(&record);
  }
}

template <typename Record, typename Callback>
void CompleteTransmission(Record& record, bool ext, const Data& d, Callback perType) {
  std::uint32_t timestamp = 0;
  if (record.omitTimestamp == 0 && d.Has(6)) timestamp = ext ? Be32(d.p + 2) : Le32(d.p + 2);
  record.transmitTimestamp = timestamp;
  if (LoadFlag(record.inUse) != 0 && perType) perType(&record);
  if (const auto callback = record.dataCallback) callback(&record);
}

void DecodeTransmitComplete(LinkState& state, const Data& d) {
  if (!d.Has(2) || d.p[1] >= kMailBoxesPerTable) return;
  const std::uint8_t type = d.p[0];
  const std::uint8_t number = d.p[1];
  MailBoxTable* table = StandardTable(state, type, true);
  MailBoxTableExt* ext = table ? nullptr : ExtTable(state, type, true);
  if (!table && !ext) return;

  const LoadingRecordWait wait(state, number);
  if (table) {
    CompleteTransmission((*table)[number], false, d, PerTypeTransmitCallback(state, type));
  } else {
    CompleteTransmission((*ext)[number], true, d, PerTypeTransmitCallbackExt(state, type));
  }
}

// --- fast-initialisation keys (0x41), 12/13 events (0x44) ---

void DecodeFInitKeys(LinkState& state, const Data& d) {
  if (!d.Has(2) || d.p[1] != 4) return;
  const FInitKeyCallback callback = state.finitKeyCallback.load();
  if (!callback) return;
  // The keys are the bytes the frame actually holds after data byte 1.
  const std::size_t count = d.n - 2;
  std::memset(state.finitKeyBytes, 0, std::max<std::size_t>(count, 4));
  if (count >= 1 && count <= 4) {
    // Last received first.
    for (std::size_t i = 0; i < count; ++i) state.finitKeyBytes[i] = d.p[2 + count - 1 - i];
  }
  state.finitKeys.count = static_cast<std::uint16_t>(count);
  state.finitKeys.keys = state.finitKeyBytes;
  callback(&state.finitKeys);
}

void DecodeChannelEvent(LinkState& state, const Data& d) {
  if (!d.Has(5)) return;
  const ChannelEventCallback callback = state.channelEventCallback.load();
  if (!callback) return;
  MailBoxRecordExt& block = state.channelEvent;
  std::memset(static_cast<void*>(&block), 0, sizeof block);
  block.linkType = d.p[0];
  block.receivedTimestamp = Be32(d.p + 1);  // data bytes 1-4, reversed
  callback(&block);
}

// --- answers to queries, and events ---

// An answer to a query: stored for the waiting caller. False for a code that
// answers no query.
bool DecodeAnswer(LinkState& state, std::uint8_t code, const Data& d) {
  switch (code) {
    case 0x0B: {
      if (!d.Has(4)) break;
      const std::size_t n = std::min<std::size_t>({Le16(d.p + 2), d.n - 4, kFrameAreaSize});
      StoreAnswer(state, AnswerKind::kBufferData,
                  [&] { std::memcpy(state.bufferData, d.p + 4, n); });
      break;
    }
    case 0x15:
      if (!d.Has(4)) break;
      StoreAnswer(state, AnswerKind::kTimerValue, [&] { state.timerValue = Le32(d.p); });
      break;
    case 0x20:
      StoreAnswer(state, AnswerKind::kVersion,
                  [&] { CopyText(d, state.versionText, sizeof state.versionText); });
      break;
    case 0x32:
      if (!d.Has(4)) break;
      StoreAnswer(state, AnswerKind::kChecksum, [&] { state.checksum = Le32(d.p); });
      break;
    case 0x33:
      if (!d.Has(3)) break;
      StoreAnswer(state, AnswerKind::kVoltage, [&] {
        state.voltage[0] = d.p[1];
        state.voltage[1] = d.p[2];
      });
      break;
    case 0x35:
      // A short serial number is no answer: the query then times out.
      if (!d.Has(kSerialNumberSize)) break;
      StoreAnswer(state, AnswerKind::kSerialNumber,
                  [&] { std::memcpy(state.serialNumber, d.p, kSerialNumberSize); });
      break;
    case 0x36:
      StoreAnswer(state, AnswerKind::kWireless,
                  [&] { CopyText(d, state.wirelessText, sizeof state.wirelessText); });
      break;
    case 0x73:
      if (!d.Has(2)) break;
      StoreAnswer(state, AnswerKind::kDataLink, [&] {
        std::memset(state.dataLinkStatus, 0, sizeof state.dataLinkStatus);
        state.dataLinkStatus[0] = d.p[0];
        state.dataLinkStatus[1] = d.p[1];
        const std::size_t n = std::min<std::size_t>({d.p[1], kDataLinkStatusSize - 2, d.n - 2});
        std::memcpy(state.dataLinkStatus + 2, d.p + 2, n);
      });
      break;
    default:
      return false;
  }
  return true;
}

// What the adapter reports on its own: link and mailbox events, timers,
// display keys, transmissions done. Mailbox data (0x04) never comes here:
// DecodeMessage hands it to its decoder first.
void DecodeEvent(LinkState& state, std::uint8_t code, const Data& d) {
  switch (code) {
    case 0x01:
      DecodeLinkEvent(state, d);
      break;
    case 0x0C:
      DecodeMailBoxData(state, d, true);
      break;
    case 0x13:
      if (!d.Has(4)) return;
      if (const TimerCallback callback = state.timerCallback.load()) callback(Le32(d.p));
      break;
    case 0x21:
      DecodeTransmitReleased(state, d);
      break;
    case 0x22:
      DecodeTransmitComplete(state, d);
      break;
    case 0x24:
    case 0x25: {
      if (!d.Has(1)) return;
      const int display = code - 0x24;
      if (const DisplayKeyCallback callback = state.displayKeyCallback[display].load()) {
        callback(d.p[0], state.displayUserValue[display].load());
      }
      break;
    }
    case 0x41:
      DecodeFInitKeys(state, d);
      break;
    case 0x44:
      DecodeChannelEvent(state, d);
      break;
    default:
      break;
  }
}

// Every frame but mailbox data: acknowledgements, answers and events. Out of
// line, so that the mailbox data path through DecodeMessage saves no registers.
[[gnu::noinline]] void DecodeOtherFrame(LinkState& state, std::uint8_t type, std::uint8_t code,
                                        Data data) {
  switch (KindOfAdapterFrame(type)) {
    case AdapterFrameKind::kAcknowledgement:
      DecodeAcknowledgement(state, code, data);
      break;
    case AdapterFrameKind::kResponse:
      if (!DecodeAnswer(state, code, data)) DecodeEvent(state, code, data);
      break;
    case AdapterFrameKind::kIgnored:
      break;
  }
}

}  // namespace

void DecodeMessage(LinkState& state, FrameRecord& frame) noexcept {
  if (!state.objects) return;
  if (const DecodeHook hook = state.decodeHook.load()) {
    hook(&frame);
    return;
  }
  const std::size_t end = PayloadEnd(frame.count, state.framesCarryChecksum);
  if (end < kFrameDataStart) return;
  const std::uint8_t type = frame.frame[0];
  const std::uint8_t code = frame.frame[3];
  const Data data{frame.frame + kFrameDataStart, end - kFrameDataStart};
  // Mailbox data, nearly every frame of a busy link, answers no query: straight
  // to its decoder, without the tables of the other codes.
  if (code == 0x04 && KindOfAdapterFrame(type) == AdapterFrameKind::kResponse) {
    DecodeMailBoxData(state, data, false);
    return;
  }
  DecodeOtherFrame(state, type, code, data);
}

}  // namespace qbx::driver
