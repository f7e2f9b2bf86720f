#pragma once
// A client's message filters: the entries of commands 4, 5 and 7 as the
// application gave them, the adapter mailbox each one asks for, and the
// software test every received message passes before it enters the client's
// queue.
//
// Filtering works twice: the mailbox is a hardware filter shared by all
// clients of the device context (and capped, so several entries may end on
// one pass-all mailbox), so each client tests every message again against
// its own entries.
#include <cstdint>
#include <deque>
#include <span>

#include "formats.h"

namespace qbx::rp1210 {

// One filter entry: up to 9 bytes as given (the rest zero) and how many.
struct FilterRecord {
  std::uint8_t bytes[9]{};
  std::int16_t length = 0;
};

// Newest first; guarded by the client's filter lock.
using FilterList = std::deque<FilterRecord>;

// Copies one entry of a filter command; false when it does not fit.
bool MakeFilterRecord(const std::uint8_t* entry, int length, FilterRecord& out);

// What a receive mailbox lets through: identifier width (CAN 29 or 11,
// J1850 24, J1708 0), identifier and mask in the mailbox's form. The J1939
// transport receive mailboxes of address claims carry their transport kind
// (2 broadcast, 4 or 6 connection mode; 0 for single frames) and the address
// a connection-mode one reassembles messages for.
struct MailboxKey {
  std::uint8_t width = 0;
  std::uint32_t identifier = 0;
  std::uint32_t mask = 0;
  std::uint8_t transport = 0;
  std::uint8_t destination = 0;
  bool operator==(const MailboxKey&) const = default;
  bool PassAll() const { return mask == 0 && transport == 0; }
};

// The pass-all mailbox of a context's protocol (for CAN: of one width).
MailboxKey PassAllKey(ProtocolKind kind, std::uint8_t width = 29);

// The mailbox of a J1939 entry (flags, PGN LSB first, priority, source,
// destination): PGN with its PS byte only for PDU2, the destination only for
// PDU1, source, priority.
MailboxKey J1939MailboxKey(const FilterRecord& entry);
// The mailbox of a CAN entry (type, mask MSB first, header MSB first): all
// four bytes for an extended entry, bytes 2-3 (where an 11-bit identifier
// sits) for a standard one, as the software test reads them.
MailboxKey CanMailboxKey(const FilterRecord& entry);
bool IsStandardCanEntry(const FilterRecord& entry);

// Whether one entry, read as a filter of the context's protocol, passes a
// read message. echoByte: the message carries the echo byte after its
// timestamp. J1850 has no filters of its own: nothing passes.
bool EntryMatches(ProtocolKind kind, const FilterRecord& entry,
                  std::span<const std::uint8_t> message, bool echoByte);
bool AnyEntryMatches(ProtocolKind kind, const FilterList& filters,
                     std::span<const std::uint8_t> message, bool echoByte);

}  // namespace qbx::rp1210
