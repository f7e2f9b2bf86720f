#include "filters.h"

#include <cstring>

#include "qbx/platform/byte_order.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {

namespace {

// J1939 identifier fields and the masks that cover them.
constexpr std::uint32_t kPduFormatMask = 0x3FF0000;  // EDP, DP and PF
constexpr std::uint32_t kPduSpecificMask = 0xFF00;   // PS: destination or group extension
constexpr std::uint32_t kSourceMask = 0xFF;
constexpr std::uint32_t kPriorityMask = 0x1C000000;
constexpr std::uint8_t kLastPdu1Format = 239;

bool IsStandardCanType(std::uint8_t type) {
  return type == kCanTypeStandard || type == '0';
}

bool J1939Matches(const FilterRecord& entry, const std::uint8_t* m) {
  const std::uint8_t flags = entry.bytes[0];
  if ((flags & kJ1939FilterPgn) && std::memcmp(entry.bytes + 1, m + 0, 3) != 0) return false;
  // The priority only: bit 7 of the byte marks a broadcast transport message,
  // which has a priority like any other.
  if ((flags & kJ1939FilterPriority) &&
      (entry.bytes[4] & kJ1939PriorityMask) != (m[3] & kJ1939PriorityMask)) {
    return false;
  }
  if ((flags & kJ1939FilterSource) && entry.bytes[5] != m[4]) return false;
  if ((flags & kJ1939FilterDestination) && entry.bytes[6] != m[5]) return false;
  return true;
}

// m: the message from its type byte on; n bytes of it.
bool CanMatches(const FilterRecord& entry, const std::uint8_t* m, std::size_t n) {
  const bool standardEntry = IsStandardCanEntry(entry);
  // An entry filters frames of its own type only: an extended entry read
  // against a standard frame would compare data bytes as identifier bytes.
  if (standardEntry != IsStandardCanType(m[0])) return false;
  const std::uint8_t* mask = entry.bytes + 1;
  const std::uint8_t* header = entry.bytes + 5;
  const int idBytes = standardEntry ? 2 : 4;
  // An 11-bit identifier sits right-aligned: in bytes 2-3 of header and mask.
  const int first = standardEntry ? 2 : 0;
  if (n < static_cast<std::size_t>(1 + idBytes)) return false;
  for (int i = 0; i < idBytes; ++i) {
    if (((m[1 + i] ^ header[first + i]) & mask[first + i]) != 0) return false;
  }
  return true;
}

}  // namespace

bool MakeFilterRecord(const std::uint8_t* entry, int length, FilterRecord& out) {
  if (entry == nullptr || length < 1 || length > static_cast<int>(sizeof out.bytes)) return false;
  out = FilterRecord{};
  std::memcpy(out.bytes, entry, static_cast<std::size_t>(length));
  out.length = static_cast<std::int16_t>(length);
  return true;
}

MailboxKey PassAllKey(ProtocolKind kind, std::uint8_t width) {
  if (IsJ1708(kind)) return {0, 0, 0};
  if (kind == ProtocolKind::kJ1850) return {24, 0, 0};
  if (IsCan(kind)) return {width, 0, 0};
  return {29, 0, 0};
}

MailboxKey J1939MailboxKey(const FilterRecord& entry) {
  const std::uint8_t flags = entry.bytes[0];
  const std::uint8_t ps = entry.bytes[1];
  const std::uint8_t pf = entry.bytes[2];
  const bool pdu1 = pf <= kLastPdu1Format;
  MailboxKey key{29, 0, 0};
  if (flags & kJ1939FilterPgn) {
    // Bits 0-1 of the PGN's third byte are the data pages; more would land
    // in the priority. A PDU1 PGN's PS byte is the destination's place.
    key.identifier |= (static_cast<std::uint32_t>(entry.bytes[3] & 0x03) << 24) |
                      (static_cast<std::uint32_t>(pf) << 16);
    key.mask |= kPduFormatMask;
    if (!pdu1) {
      key.identifier |= static_cast<std::uint32_t>(ps) << 8;
      key.mask |= kPduSpecificMask;
    }
  }
  if (flags & kJ1939FilterSource) {
    key.identifier |= entry.bytes[5];
    key.mask |= kSourceMask;
  }
  if ((flags & kJ1939FilterDestination) && pdu1) {
    key.identifier |= static_cast<std::uint32_t>(entry.bytes[6]) << 8;
    key.mask |= kPduSpecificMask;
  }
  if (flags & kJ1939FilterPriority) {
    key.identifier |= static_cast<std::uint32_t>(entry.bytes[4] & kJ1939PriorityMask) << 26;
    key.mask |= kPriorityMask;
  }
  return key;
}

bool IsStandardCanEntry(const FilterRecord& entry) {
  return IsStandardCanType(entry.bytes[0]);
}

MailboxKey CanMailboxKey(const FilterRecord& entry) {
  const std::uint8_t* mask = entry.bytes + 1;
  const std::uint8_t* header = entry.bytes + 5;
  if (IsStandardCanEntry(entry)) return {11, plat::Be16(header + 2), plat::Be16(mask + 2)};
  return {29, plat::Be32(header), plat::Be32(mask)};
}

bool EntryMatches(ProtocolKind kind, const FilterRecord& entry,
                  std::span<const std::uint8_t> message, bool echoByte) {
  const std::size_t at = kRxTimestampLength + (echoByte ? kRxEchoLength : 0);
  if (message.size() <= at) return false;
  const std::uint8_t* m = message.data() + at;
  const std::size_t n = message.size() - at;
  if (IsJ1939(kind)) {
    return n >= static_cast<std::size_t>(kJ1939RxHeaderLength - kRxTimestampLength) &&
           J1939Matches(entry, m);
  }
  if (IsJ1708(kind)) return entry.bytes[0] == m[0];
  if (IsCan(kind)) return CanMatches(entry, m, n);
  return false;
}

bool AnyEntryMatches(ProtocolKind kind, const FilterList& filters,
                     std::span<const std::uint8_t> message, bool echoByte) {
  for (const FilterRecord& entry : filters) {
    if (EntryMatches(kind, entry, message, echoByte)) return true;
  }
  return false;
}

}  // namespace qbx::rp1210
