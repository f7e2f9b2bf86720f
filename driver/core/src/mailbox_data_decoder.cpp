// The decoding of mailbox data frames: the fields a frame carries follow what
// the mailbox was loaded to omit, or what its query asked for.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "decoder_parts.h"
#include "qbx/platform/byte_order.h"
#include "qbx/platform/short_copy.h"
#include "record_flags.h"

namespace qbx::driver::detail {

namespace {

using Data = FrameData;
using plat::Be16;
using plat::Be32;
using plat::CopyShort;
using plat::Le16;
using plat::Le32;

enum class Family { kCan, kJ1850, kJ1708, kExt };

struct FieldPlan {
  bool timestamp = false;
  bool identifier = false;
  bool offset = false;
  bool length = false;
  bool data = false;
};

struct Fields {
  std::uint32_t timestamp = 0;
  std::uint32_t identifier = 0;
  std::uint8_t j1708Identifier[2] = {0, 0};
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
  const std::uint8_t* data = nullptr;
  std::size_t copied = 0;
};

// With its length left out the data runs to the end of the frame, at most this.
constexpr std::size_t kOmittedLengthLimit = 2048;

// Reads the planned fields from data byte 2 on. False when the frame is too short
// for them, or announces more data than it holds or than the record can take:
// such a frame is dropped whole, so the record never holds a length larger than
// what was copied into it.
bool ParseFields(const Data& d, Family family, const FieldPlan& plan, std::size_t dataArea,
                 Fields& out) {
  const bool ext = family == Family::kExt;
  std::size_t p = 2;
  if (plan.timestamp) {
    if (!d.Has(p + 4)) return false;
    out.timestamp = ext ? Be32(d.p + p) : Le32(d.p + p);
    p += 4;
  }
  if (plan.identifier) {
    if (family == Family::kJ1708) {
      if (!d.Has(p + 2)) return false;
      out.j1708Identifier[0] = d.p[p];
      out.j1708Identifier[1] = d.p[p + 1];
      p += 2;
    } else {
      if (!d.Has(p + 4)) return false;
      out.identifier = family == Family::kJ1850 ? Le32(d.p + p) : Be32(d.p + p);
      p += 4;
    }
  }
  if (plan.offset) {
    if (!d.Has(p + 2)) return false;
    out.offset = ext ? Be16(d.p + p) : Le16(d.p + p);
    p += 2;
  }
  if (plan.length) {
    if (!d.Has(p + 2)) return false;
    out.length = ext ? Be16(d.p + p) : Le16(d.p + p);
    p += 2;
    if (out.length > dataArea) return false;
  }
  const std::size_t remaining = d.n - p;
  if (plan.data) {
    if (plan.length) {
      if (out.length > remaining) return false;
      out.copied = out.length;
    } else {
      out.copied = std::min(remaining, std::min(kOmittedLengthLimit, dataArea));
      out.length = static_cast<std::uint16_t>(out.copied);
    }
    out.data = d.p + p;
  }
  return true;
}

// Left-aligned on the wire: 29-bit identifiers sit 3 bits up, 11-bit ones 21.
std::uint32_t CanIdentifier(std::uint32_t wire, std::uint8_t identifierWidth) {
  return wire >> (identifierWidth == 29 ? 3 : 21);
}

template <typename Record>
void CommitFields(Record& record, Family family, const FieldPlan& plan, const Fields& f,
                  bool lengthWithoutField, std::uint16_t bufferCapacity) {
  if (plan.timestamp) record.receivedTimestamp = f.timestamp;
  if (plan.identifier) {
    if constexpr (std::is_same_v<Record, MailBoxRecord>) {
      if (family == Family::kJ1708) {
        record.j1708Bytes[1] = f.j1708Identifier[0];
        record.j1708Bytes[2] = f.j1708Identifier[1];
      } else if (family == Family::kCan) {
        record.identifier = CanIdentifier(f.identifier, record.identifierWidth);
      } else {
        record.identifier = f.identifier;
      }
    } else {
      record.identifier = f.identifier;
    }
  }
  if (plan.offset) record.bufferOffset = f.offset;
  if (plan.length || plan.data || lengthWithoutField) record.length = f.length;
  if (plan.data && f.copied > 0) std::memcpy(record.data, f.data, f.copied);
  // The caller's buffer takes what this frame brought, never more than the
  // receive length it was loaded with.
  if (record.copyToBuffer != 0 && record.buffer != nullptr) {
    const std::size_t n = std::min<std::size_t>(f.copied, bufferCapacity);
    if (n > 0) std::memcpy(record.buffer, record.data, n);
  }
}

Family FamilyOf(std::uint8_t linkType) {
  if (IsStandardCanType(linkType)) return Family::kCan;
  if (IsJ1708Type(linkType)) return Family::kJ1708;
  if (linkType == kJ1850Type) return Family::kJ1850;
  return Family::kExt;
}

// The fields a mailbox's data frames carry: all of them while a query is
// outstanding (queryInProgress, loaded by the caller), else those the load kept.
template <typename Record>
FieldPlan DataPlan(const Record& record, bool queryInProgress) {
  FieldPlan plan;
  plan.timestamp = queryInProgress || record.omitTimestamp == 0;
  plan.identifier = queryInProgress || record.omitIdentifier == 0;
  plan.length = queryInProgress || record.omitLength == 0;
  plan.data = queryInProgress || record.omitData == 0;
  return plan;
}

template <typename Record>
FieldPlan DataPlan(const Record& record) {
  return DataPlan(record, LoadFlag(record.queryInProgress) != 0);
}

// A ReceiveMailBox answer holds the fields of the mask its query stored.
template <typename Record>
FieldPlan AnswerPlan(const Record& record) {
  const std::uint8_t mask = LoadFlag(record.answerMask);
  FieldPlan plan;
  plan.timestamp = (mask & 0x04) != 0;
  plan.identifier = (mask & 0x02) != 0;
  plan.offset = (mask & 0x80) != 0;
  plan.length = (mask & 0x20) != 0;
  plan.data = (mask & 0x01) != 0;
  return plan;
}

// The record is filled: its callback (not for an answer, which its query
// collects), then the flag and the event a query waits on.
template <typename Record>
void PublishRecord(LinkState& state, Record& record, bool query) {
  if (!query) {
    if (const auto callback = record.dataCallback) callback(&record);
  }
  StoreFlag(record.updated, 1);
  state.AnswerEvent(AnswerKind::kReceive).Set();
}

template <typename Record>
void DecodeRecordData(LinkState& state, Record& record, Family family, const Data& d, bool query,
                      const FieldPlan& plan, std::uint16_t capacity, std::size_t dataArea) {
  Fields fields;
  if (!ParseFields(d, family, plan, dataArea, fields)) return;
  CommitFields(record, family, plan, fields, !query, capacity);
  PublishRecord(state, record, query);
}

// Timestamp, identifier and length: where a standard CAN message's data starts
// when it carries every field.
constexpr std::size_t kCanDataStart = 2 + 4 + 4 + 2;

// A standard CAN message with every field, the frame nearly every busy link
// brings: the record as ParseFields and CommitFields fill it, without their
// plan. False, and the record unchanged, for a frame they would drop.
bool CommitCanMessage(MailBoxRecord& record, Data d) {
  if (!d.Has(kCanDataStart)) return false;
  const std::uint16_t length = Le16(d.p + 10);
  if (length > kStandardDataSize || length > d.n - kCanDataStart) return false;
  record.receivedTimestamp = Le32(d.p + 2);
  record.identifier = CanIdentifier(Be32(d.p + 6), record.identifierWidth);
  record.length = length;
  CopyShort(record.data, d.p + kCanDataStart, length);
  if (record.copyToBuffer != 0 && record.buffer != nullptr) {
    CopyShort(record.buffer, record.data, std::min<std::size_t>(length, record.bufferCapacity));
  }
  return true;
}

// Whether the load left any field out of the record's frames: the four omit
// flags lie side by side, one look tells.
bool OmitsAnyField(const MailBoxRecord& record) {
  static_assert(offsetof(MailBoxRecord, omitIdentifier) ==
                    offsetof(MailBoxRecord, omitTimestamp) + 1 &&
                offsetof(MailBoxRecord, omitLength) == offsetof(MailBoxRecord, omitTimestamp) + 2 &&
                offsetof(MailBoxRecord, omitData) == offsetof(MailBoxRecord, omitTimestamp) + 3);
  std::uint32_t flags;
  std::memcpy(&flags, &record.omitTimestamp, sizeof flags);
  return flags != 0;
}

// A standard CAN record whose load left fields out: through the general plan,
// away from the path of the messages that carry every field.
[[gnu::noinline]] void DecodeCanByPlan(LinkState& state, MailBoxRecord& record, Data d) {
  DecodeRecordData(state, record, Family::kCan, d, false, DataPlan(record, false),
                   record.bufferCapacity, kStandardDataSize);
}

// The channel of each standard CAN link type, -1 for every other type below 16.
constexpr std::array<std::int8_t, 16> kStandardCanChannels = [] {
  std::array<std::int8_t, 16> channels{};
  channels.fill(-1);
  for (std::int8_t i = 0; i < 4; ++i) channels[kStandardCanTypes[i]] = i;
  return channels;
}();

int StandardCanChannel(std::uint8_t linkType) {
  return linkType < kStandardCanChannels.size() ? kStandardCanChannels[linkType] : -1;
}

}  // namespace

void DecodeMailBoxData(LinkState& state, FrameData d, bool query) noexcept {
  if (!d.Has(2) || d.p[1] >= kMailBoxesPerTable) return;
  const int channel = query ? -1 : StandardCanChannel(d.p[0]);
  if (channel < 0) {
    DecodeMailBoxDataByPlan(state, d, query);
    return;
  }
  MailBoxRecord& record = state.canReceive[channel][d.p[1]];
  if (LoadFlag(record.inUse) == 0) return;
  if (LoadFlag(record.queryInProgress) == 0 && OmitsAnyField(record)) {
    DecodeCanByPlan(state, record, d);
    return;
  }
  if (CommitCanMessage(record, d)) PublishRecord(state, record, false);
}

void DecodeMailBoxDataByPlan(LinkState& state, FrameData d, bool query) noexcept {
  if (!d.Has(2) || d.p[1] >= kMailBoxesPerTable) return;
  const std::uint8_t type = d.p[0];
  const std::uint8_t number = d.p[1];
  if (MailBoxTable* table = StandardTable(state, type, false)) {
    // Answers to queries of the standard CAN types are not decoded.
    if (query && IsStandardCanType(type)) return;
    MailBoxRecord& record = (*table)[number];
    if (LoadFlag(record.inUse) == 0) return;
    const FieldPlan plan = query ? AnswerPlan(record) : DataPlan(record);
    DecodeRecordData(state, record, FamilyOf(type), d, query, plan, record.bufferCapacity,
                     kStandardDataSize);
  } else if (MailBoxTableExt* ext = ExtTable(state, type, false)) {
    MailBoxRecordExt& record = (*ext)[number];
    if (LoadFlag(record.inUse) == 0) return;
    const FieldPlan plan = query ? AnswerPlan(record) : DataPlan(record);
    DecodeRecordData(state, record, Family::kExt, d, query, plan,
                     (*ExtReceiveCapacity(state, type))[number], kExtDataSize);
  }
}

}  // namespace qbx::driver::detail
