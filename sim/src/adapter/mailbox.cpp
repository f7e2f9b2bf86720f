/*
 * Turns mailbox command bytes into setups and updates, and mailbox messages into answer bytes.
 * ParseLoad picks a field layout from the link type in byte 0 and walks it with a Reader, giving a
 * complete MailboxSetup or nothing. ParseUpdate yields just the fields its flags announce, and
 * ApplyUpdate then folds them into an existing setup, which must have the family and direction the
 * update was parsed for. The Encode functions append fields in a fixed order, choosing byte order
 * by family. Nothing is kept between calls; the setup belongs to the caller.
 */
#include "qbx/sim/mailbox.h"

#include <algorithm>

#include "qbx/platform/byte_order.h"

namespace qbx::sim {

namespace {

// Reads fields in order and remembers whether any ran past the end.
class Reader {
 public:
  // Holds a view, not a copy, so the command bytes must outlive the reader.
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Ok() const { return ok_; }
  std::size_t Left() const { return ok_ ? bytes_.size() - at_ : 0; }

  // A read past the end gives zero instead of stopping, so a parser can read a whole layout
  // straight through and test Ok() once at the end.
  std::uint8_t U8() {
    if (!Need(1)) return 0;
    return bytes_[at_++];
  }
  std::uint16_t Le16() { return Field<std::uint16_t>(plat::Le16); }
  std::uint32_t Le32() { return Field<std::uint32_t>(plat::Le32); }
  std::uint32_t Be32() { return Field<std::uint32_t>(plat::Be32); }
  std::vector<std::uint8_t> Bytes(std::size_t n) {
    if (!Need(n)) return {};
    std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                  bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return out;
  }
  std::vector<std::uint8_t> Rest() { return Bytes(Left()); }

 private:
  // The function passed in decides the byte order; T sets both the bytes required and the step
  // forward.
  template <typename T>
  T Field(T (*read)(const std::uint8_t*)) {
    if (!Need(sizeof(T))) return 0;
    const T v = read(bytes_.data() + at_);
    at_ += sizeof(T);
    return v;
  }
  // Failure is sticky: after one short read, later reads fail too, even if they would fit. at_
  // never exceeds the size, so the subtraction cannot wrap, whereas at_ + n could for a huge n.
  bool Need(std::size_t n) {
    if (!ok_ || bytes_.size() - at_ < n) ok_ = false;
    return ok_;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

using plat::PutBe16;
using plat::PutBe32;
using plat::PutLe16;
using plat::PutLe32;

// Standard CAN identifiers travel left-aligned in a 32-bit big-endian field.
std::uint32_t CanUnshift(std::uint32_t wire, bool extended) {
  // A 29-bit id sits above 3 unused bits, an 11-bit id above 21. Standard wire value 0x24600000
  // gives 0x123; extended 0xC7F78800 gives 0x18FEF100.
  return extended ? wire >> 3 : wire >> 21;
}
std::uint32_t CanShift(std::uint32_t id, bool extended) {
  return extended ? id << 3 : id << 21;
}

// The data that follows a transmit load: `length` bytes when the family says
// they are there. False when they are missing.
bool TakeLoadData(Reader& r, MailboxSetup& s, bool follows) {
  // Needs s.length to be parsed already. Bytes beyond that length are left unread and do not make
  // the load fail.
  if (!follows) return true;
  if (r.Left() < s.length) return false;
  s.data = r.Bytes(s.length);
  return true;
}

// The timings after a transmit mailbox's ids, then its data when it follows on
// the wire (otherwise a buffer mailbox finds it in the adapter's buffer).
bool TakeTransmitTail(Reader& r, MailboxSetup& s, bool follows) {
  s.timingB = r.Le32();
  s.timingC = r.Le16();
  // Set only for a buffer mailbox without appended data. A mailbox that uses no buffer and brings
  // no data is still accepted, with s.data empty.
  s.dataInBuffer = s.UsesBuffer() && !follows;
  return r.Ok() && TakeLoadData(r, s, follows);
}

std::optional<MailboxSetup> ParseCan(Reader& r, MailboxSetup s) {
  if (s.transmit) s.timingA = r.Le32();
  s.flagsA = r.U8();
  s.flagsB = r.U8();
  // Flags B packs several fields: 0x45 means kind 4, an extended id (0x04) and data following the
  // load (0x01).
  s.kind = static_cast<std::uint8_t>(s.flagsB >> 4);
  s.extended = (s.flagsB & 0x04) != 0;
  // Flags B has to be decoded before this read, because the id width decides the shift for the id
  // here and for the mask below.
  s.id = CanUnshift(r.Be32(), s.extended);
  if (!s.transmit) s.mask = CanUnshift(r.Be32(), s.extended);
  s.extraByte = r.U8();
  // This byte is read and dropped so that the offset and length after it line up.
  r.U8();
  s.offset = r.Le16();
  s.length = r.Le16();
  if (s.transmit) {
    if (!TakeTransmitTail(r, s, (s.flagsB & 0x01) != 0)) return std::nullopt;
  }
  if (!r.Ok()) return std::nullopt;
  return s;
}

std::optional<MailboxSetup> ParseJ1850(Reader& r, MailboxSetup s) {
  if (s.transmit) s.timingA = r.Le32();
  s.flagsA = r.U8();
  s.flagsB = r.U8();
  // Unlike CAN, the id and mask are plain little-endian values with no shift.
  s.id = r.Le32();
  if (!s.transmit) s.mask = r.Le32();
  s.offset = r.Le16();
  s.length = r.Le16();
  if (s.transmit) {
    if (!TakeTransmitTail(r, s, (s.flagsB & 0x01) != 0)) return std::nullopt;
  }
  if (!r.Ok()) return std::nullopt;
  return s;
}

std::optional<MailboxSetup> ParseJ1708(Reader& r, MailboxSetup s) {
  if (s.transmit) {
    s.timingA = r.Le32();
    s.flagsA = r.U8();
    s.flagsB = r.U8();
    s.chained = r.U8();
    // A transmit load carries three id bytes, a receive load two, followed by two mask bytes.
    // ApplyUpdate and the encoders depend on this difference in meaning between directions.
    for (auto& b : s.j1708Id) b = r.U8();
  } else {
    s.flagsA = r.U8();
    s.flagsB = r.U8();
    s.j1708Id[0] = r.U8();
    s.j1708Id[1] = r.U8();
    s.j1708Mask[0] = r.U8();
    s.j1708Mask[1] = r.U8();
  }
  s.offset = r.Le16();
  s.length = r.Le16();
  if (s.transmit) {
    // Flags B 0x40: the data lies in the adapter buffer and is left out here.
    if (!TakeTransmitTail(r, s, (s.flagsB & 0x40) == 0)) return std::nullopt;
  }
  if (!r.Ok()) return std::nullopt;
  return s;
}

std::optional<MailboxSetup> ParseExtCan(Reader& r, MailboxSetup s) {
  if (s.transmit) s.timingA = r.Le32();
  s.flagsA = r.U8();
  s.flagsB = r.U8();
  s.kind = static_cast<std::uint8_t>(s.flagsB >> 4);
  s.width = r.U8();
  // Any width other than 29 is treated as a standard id. The id itself is right-aligned here, so
  // the width does not affect how it is read.
  s.extended = s.width == 29;
  s.id = r.Le32();
  if (!s.transmit) s.mask = r.Le32();
  s.extraValue = r.Le32();
  s.extraByte = r.U8();
  s.bufferByte = r.U8();
  s.offset = r.Le16();
  s.length = r.Le16();
  if (s.transmit) {
    s.timingB = r.Le32();
    s.timingC = r.Le16();
    // The data is always appended; flags B 0x01 clear on a buffer mailbox says
    // the appended bytes are not the message.
    s.dataInBuffer = s.UsesBuffer() && (s.flagsB & 0x01) == 0;
    if (!r.Ok() || !TakeLoadData(r, s, true)) return std::nullopt;
    // The appended bytes had to be present for the load to be valid, but they are discarded so
    // that the buffer stays the source of the message.
    if (s.dataInBuffer) s.data.clear();
  }
  if (!r.Ok()) return std::nullopt;
  return s;
}

std::optional<MailboxSetup> ParseLink1213(Reader& r, MailboxSetup s) {
  if (s.transmit) {
    s.timingA = r.Le32();
    s.flagsA = r.U8();
    s.flagsB = r.U8();
    // Only the transmit layout has this byte before the width; identifier updates repeat the same
    // difference.
    s.byte1213 = r.U8();
  } else {
    s.flagsA = r.U8();
    s.flagsB = r.U8();
  }
  s.width = r.U8();
  s.extended = s.width == 29;
  s.id = r.Le32();
  if (!s.transmit) s.mask = r.Le32();
  s.offset = r.Le16();
  s.length = r.Le16();
  if (s.transmit) {
    // As for J1708, a clear 0x40 means the data follows, the opposite sense to the 0x01 bit of CAN
    // and J1850.
    if (!TakeTransmitTail(r, s, (s.flagsB & 0x40) == 0)) return std::nullopt;
  }
  if (!r.Ok()) return std::nullopt;
  return s;
}

// Widths of the update fields that differ by family and direction.
std::size_t IdentifierBytes(MailboxFamily f, bool transmit) {
  // These sizes must agree with the indexing in ApplyUpdate. Ext CAN's 5 is a width byte plus a
  // 4-byte id; a transmit kLink1213 adds one leading byte to make 6. A transmit J1708 update
  // occupies 4 bytes, of which the first three are used.
  switch (f) {
    case MailboxFamily::kCan:
    case MailboxFamily::kJ1850:
      return 4;
    case MailboxFamily::kJ1708:
      return transmit ? 4 : 2;
    case MailboxFamily::kExtCan:
      return 5;
    case MailboxFamily::kLink1213:
      return transmit ? 6 : 5;
  }
  return 0;
}

}  // namespace

// Types without a family make both parsers return nothing, since their field layout could not be
// chosen.
std::optional<MailboxFamily> MailboxFamilyOf(std::uint8_t t) {
  switch (t) {
    case 3:
    case 7:
    case 14:
    case 15:
      return MailboxFamily::kCan;
    case 2:
      return MailboxFamily::kJ1850;
    case 1:
    case 11:
      return MailboxFamily::kJ1708;
    case 8:
    case 9:
    case 16:
    case 17:
      return MailboxFamily::kExtCan;
    case 12:
    case 13:
      return MailboxFamily::kLink1213;
    default:
      return std::nullopt;
  }
}

bool IsExtFamily(MailboxFamily f) {
  return f == MailboxFamily::kExtCan || f == MailboxFamily::kLink1213;
}

bool MailboxSetup::ReportsEachTransmission() const {
  return transmit && (flagsA & (Ext() ? 0x20 : 0x10)) != 0;
}

bool MailboxSetup::Delivers() const {
  if (transmit) return false;
  // Ext loads carry no "deliver" bit: all field bits are clear when nothing
  // is to be delivered.
  return Ext() ? (flagsA & 0xE1) != 0 : (flagsA & 0x10) != 0;
}
bool MailboxSetup::SendsTimestamp() const {
  return Delivers() && (flagsA & 0x20) != 0;
}
bool MailboxSetup::SendsIdentifier() const {
  return Delivers() && (flagsA & 0x40) != 0;
}
bool MailboxSetup::SendsLength() const {
  return Delivers() && (flagsA & (Ext() ? 0x01 : 0x08)) != 0;
}
bool MailboxSetup::SendsData() const {
  return Delivers() && (flagsA & 0x80) != 0;
}

bool MailboxSetup::SingleFrame() const {
  if (family == MailboxFamily::kCan || family == MailboxFamily::kExtCan) return kind == 1;
  return true;
}

std::optional<MailboxSetup> ParseLoad(std::uint8_t code, std::span<const std::uint8_t> data) {
  // The emptiness test must come first, as data[0] is read next to find the family.
  if ((code != 0x42 && code != 0x43) || data.empty()) return std::nullopt;
  const auto family = MailboxFamilyOf(data[0]);
  if (!family) return std::nullopt;
  MailboxSetup s;
  s.linkType = data[0];
  s.family = *family;
  s.transmit = code == 0x43;
  Reader r(data.subspan(1));
  switch (*family) {
    case MailboxFamily::kCan:
      return ParseCan(r, std::move(s));
    case MailboxFamily::kJ1850:
      return ParseJ1850(r, std::move(s));
    case MailboxFamily::kJ1708:
      return ParseJ1708(r, std::move(s));
    case MailboxFamily::kExtCan:
      return ParseExtCan(r, std::move(s));
    case MailboxFamily::kLink1213:
      return ParseLink1213(r, std::move(s));
  }
  return std::nullopt;
}

std::optional<MailboxUpdate> ParseUpdate(std::uint8_t code, std::span<const std::uint8_t> data) {
  if ((code != 0x48 && code != 0x49) || data.size() < 2) return std::nullopt;
  const auto family = MailboxFamilyOf(data[0]);
  if (!family) return std::nullopt;
  const bool ext = IsExtFamily(*family);
  const bool transmit = code == 0x49;
  MailboxUpdate u;
  u.linkType = data[0];
  u.number = data[1];
  Reader r(data.subspan(2));
  // Ext updates have two flag bytes, the others one, so the bits 0x100 and 0x800 can be set only
  // on Ext.
  u.flags = ext ? r.Le16() : r.U8();
  if (!r.Ok()) return std::nullopt;
  const auto has = [&](std::uint16_t bit) { return (u.flags & bit) != 0; };
  if (transmit) {
    // Fields are read in wire order, which is not bit order: timing B, C, then A. Reordering these
    // reads would shift every later field.
    if (has(0x10)) u.timingB = r.Le32();
    if (has(0x08)) u.timingC = r.Le16();
    if (has(0x04)) u.timingA = r.Le32();
  }
  // Kept as raw bytes because decoding a CAN id needs the setup's id width, which the update does
  // not carry.
  if (has(0x02)) u.identifier = r.Bytes(IdentifierBytes(*family, transmit));
  if (ext && *family == MailboxFamily::kExtCan) {
    if (has(0x100)) u.extraValue = r.Le32();
    if (has(0x800)) u.options = r.U8();
  }
  // Bit 0x10 means timing B on a transmit update and the mask on a receive update.
  if (!transmit && has(0x10)) {
    const auto m = r.Bytes(4);
    // Bytes() returns an empty vector on failure, so the elements may be touched only after this
    // check.
    if (r.Ok()) u.mask = std::array<std::uint8_t, 4>{m[0], m[1], m[2], m[3]};
  }
  if (has(0x80)) u.offset = r.Le16();
  if (has(0x20)) u.length = r.Le16();
  if (transmit) {
    // Takes everything left, so it must be the last read. The size is not compared with the length
    // field.
    if (has(0x01)) u.data = r.Rest();
    u.transmitNow = has(0x40);
  }
  if (!r.Ok()) return std::nullopt;
  return u;
}

void ApplyUpdate(MailboxSetup& s, const MailboxUpdate& u) {
  if (u.timingA) s.timingA = *u.timingA;
  if (u.timingB) s.timingB = *u.timingB;
  if (u.timingC) s.timingC = *u.timingC;
  if (u.identifier) {
    const std::vector<std::uint8_t>& b = *u.identifier;
    switch (s.family) {
      case MailboxFamily::kCan:
        // CAN updates carry no width; the one from the load still decides the shift.
        s.id = CanUnshift(plat::Be32(b.data()), s.extended);
        break;
      case MailboxFamily::kJ1850:
        s.id = plat::Le32(b.data());
        break;
      case MailboxFamily::kJ1708:
        if (s.transmit) {
          s.j1708Id = {b[0], b[1], b[2]};
        } else {
          s.j1708Id[0] = b[0];
          s.j1708Id[1] = b[1];
        }
        break;
      case MailboxFamily::kExtCan:
        s.width = b[0];
        s.extended = s.width == 29;
        s.id = plat::Le32(b.data() + 1);
        break;
      case MailboxFamily::kLink1213: {
        std::size_t at = 0;
        if (s.transmit) s.byte1213 = b[at++];
        s.width = b[at++];
        s.extended = s.width == 29;
        s.id = plat::Le32(b.data() + at);
        break;
      }
    }
  }
  if (u.extraValue) s.extraValue = *u.extraValue;
  if (u.options) {
    // Only bits 0x18 are replaced: flags A 0xF0 with options 0x08 becomes 0xE8.
    s.flagsA = static_cast<std::uint8_t>((s.flagsA & ~0x18) | (*u.options & 0x18));
  }
  if (u.mask) {
    const auto& m = *u.mask;
    switch (s.family) {
      case MailboxFamily::kCan:
        s.mask = CanUnshift(plat::Be32(m.data()), s.extended);
        break;
      case MailboxFamily::kJ1708:
        // The two mask bytes lie at the end of the 4-byte field; the first two are ignored.
        s.j1708Mask = {m[2], m[3]};
        break;
      default:
        s.mask = plat::Le32(m.data());
        break;
    }
  }
  if (u.offset) s.offset = *u.offset;
  if (u.length) s.length = *u.length;
  // Replaces the data without touching s.length, so a sender must pad or cut to the length. An
  // empty vector counts as present and clears the old data.
  if (u.data) s.data = *u.data;
}

std::vector<std::uint8_t> EncodeMailboxData(const MailboxSetup& s, std::uint8_t number,
                                            const MailboxMessage& m) {
  std::vector<std::uint8_t> out{s.linkType, number};
  const bool ext = s.Ext();
  // Ext answers are big-endian and the others little-endian, apart from the CAN id, which is
  // big-endian as in its load.
  if (s.SendsTimestamp()) ext ? PutBe32(out, m.timestamp) : PutLe32(out, m.timestamp);
  if (s.SendsIdentifier()) {
    switch (s.family) {
      case MailboxFamily::kCan:
        // The shift follows the received message's own id width, not the setup's.
        PutBe32(out, CanShift(m.id, m.extended));
        break;
      case MailboxFamily::kJ1850:
        PutLe32(out, m.id);
        break;
      case MailboxFamily::kJ1708:
        out.push_back(m.j1708Id[0]);
        out.push_back(m.j1708Id[1]);
        break;
      default:
        // Ext ids leave big-endian although loads and updates bring them little-endian.
        PutBe32(out, m.id);
        break;
    }
  }
  // Counts the bytes in the message, which may be fewer than the mailbox's loaded length. It can
  // be sent without the data, and the data without it.
  const auto length = static_cast<std::uint16_t>(m.data.size());
  if (s.SendsLength()) ext ? PutBe16(out, length) : PutLe16(out, length);
  if (s.SendsData()) out.insert(out.end(), m.data.begin(), m.data.end());
  return out;
}

// The fields are chosen by the answer mask of the query, not by flags A, so a mailbox that
// delivers nothing by itself can still be read. Mask 0x21 on a J1850 mailbox with two data bytes
// gives link type, number, 02 00 and the two bytes.
std::vector<std::uint8_t> EncodeQueryAnswer(const MailboxSetup& s, std::uint8_t number,
                                            std::uint8_t answerMask, const MailboxMessage& m) {
  std::vector<std::uint8_t> out{s.linkType, number};
  const bool ext = s.Ext();
  if (answerMask & 0x04) ext ? PutBe32(out, m.timestamp) : PutLe32(out, m.timestamp);
  if (answerMask & 0x02) {
    switch (s.family) {
      case MailboxFamily::kJ1708:
        out.push_back(m.j1708Id[0]);
        out.push_back(m.j1708Id[1]);
        break;
      case MailboxFamily::kCan:
        PutBe32(out, CanShift(m.id, m.extended));
        break;
      case MailboxFamily::kJ1850:
        PutLe32(out, m.id);
        break;
      default:
        PutBe32(out, m.id);
        break;
    }
  }
  // The offset comes from the setup, since a message does not record where it was stored.
  if (answerMask & 0x80) ext ? PutBe16(out, s.offset) : PutLe16(out, s.offset);
  const auto length = static_cast<std::uint16_t>(m.data.size());
  if (answerMask & 0x20) ext ? PutBe16(out, length) : PutLe16(out, length);
  if (answerMask & 0x01) out.insert(out.end(), m.data.begin(), m.data.end());
  return out;
}

std::vector<std::uint8_t> EncodeTransmitComplete(std::uint8_t linkType, std::uint8_t number,
                                                 std::uint32_t timestamp) {
  std::vector<std::uint8_t> out{linkType, number};
  const auto family = MailboxFamilyOf(linkType);
  // A link type without a family falls back to the little-endian form.
  if (family && IsExtFamily(*family)) {
    PutBe32(out, timestamp);
  } else {
    PutLe32(out, timestamp);
  }
  return out;
}

}  // namespace qbx::sim
