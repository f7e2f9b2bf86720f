/*
 * Builds the data bytes of mailbox loads, one struct per family, each with Receive and Transmit
 * where the family's layout needs them. A test sets the fields it cares about, and the methods
 * append them in wire order, so the order of the pushes is the layout itself. Transmit loads put
 * timing A right after the type byte and B and C after the length, and receive loads carry a mask
 * instead. The builders check nothing: a length that disagrees with the data goes out as given,
 * which lets tests build such loads too.
 */
#pragma once
// Mailbox load and update frames as the driver builds them, for tests that
// drive the simulated adapter; the golden frames of the codec tests pin these
// builders to the wire layout.
#include <cstdint>
#include <string>
#include <vector>

#include "qbx/platform/byte_order.h"
#include "qbx/sim/mailbox.h"

namespace qbx::sim::testing {

using plat::PutBe32;
using plat::PutLe16;
using plat::PutLe32;
// The value alone, for joining into expected frames: 10000 gives 10 27 00 00, and Be32Bytes gives
// 00 00 27 10.
inline std::vector<std::uint8_t> Le32Bytes(std::uint32_t v) {
  std::vector<std::uint8_t> out;
  PutLe32(out, v);
  return out;
}
inline std::vector<std::uint8_t> Be32Bytes(std::uint32_t v) {
  std::vector<std::uint8_t> out;
  PutBe32(out, v);
  return out;
}

// Flags A of receive loads: deliver with every field (standard, Ext).
inline constexpr std::uint8_t kAllFields = 0xF8;
// In Ext flags the length is switched on by 0x01. The bit 0x08, which does this in the standard
// flags, belongs to the Ext block options.
inline constexpr std::uint8_t kExtAllFields = 0xE1;
// Flags A of transmit loads.
inline constexpr std::uint8_t kStanding = 0x01;
inline constexpr std::uint8_t kReportRelease = 0x04;
// The same report request sits on different bits in the two layouts, so the constant must match
// the builder it is used with.
inline constexpr std::uint8_t kReportEach = 0x10;     // standard
inline constexpr std::uint8_t kExtReportEach = 0x20;  // Ext

// Field widths matter here: A and B travel as four bytes, C as two.
struct Timing {
  std::uint32_t a = 0;
  std::uint32_t b = 1;
  std::uint16_t c = 1;
};

// Standard CAN (3, 7, 14, 15): identifier and mask shifted left, big-endian.
struct CanLoad {
  std::uint8_t type = 3;
  std::uint8_t flagsA = 0;
  std::uint8_t kind = 1;
  bool extended = true;
  std::uint32_t id = 0;
  std::uint32_t mask = 0;
  std::uint8_t extra = 0;
  std::uint16_t offset = kNoBufferOffset;
  std::uint16_t length = 8;
  Timing timing{};
  std::vector<std::uint8_t> data{};
  // Drives both the 0x01 bit of flags B and the appending of data, so the two cannot disagree.
  bool dataFollows = true;

  // Moves the identifier to the top of the 32-bit field: 29 bits leave 3 below, 11 bits leave 21.
  // 0x18FEF100 becomes C7 F7 88 00 and 0x11A becomes 23 40 00 00. Masks take the same shift, or
  // they would cover other bits than the identifier.
  std::uint32_t Shift(std::uint32_t v) const { return extended ? v << 3 : v << 21; }
  // The kind fills the upper four bits and 0x04 marks 29-bit identifiers: kind 1 extended gives
  // 0x14, or 0x15 for a transmit load that carries its data.
  std::uint8_t FlagsB(bool transmit) const {
    auto b = static_cast<std::uint8_t>(kind << 4 | (extended ? 0x04 : 0));
    if (transmit && dataFollows) b |= 0x01;
    return b;
  }
  std::vector<std::uint8_t> Receive() const {
    std::vector<std::uint8_t> d{type, flagsA, FlagsB(false)};
    PutBe32(d, Shift(id));
    PutBe32(d, Shift(mask));
    d.push_back(extra);
    d.push_back(0);
    PutLe16(d, offset);
    PutLe16(d, length);
    return d;
  }
  // 23 fixed bytes, then the data. There is no mask field.
  std::vector<std::uint8_t> Transmit() const {
    std::vector<std::uint8_t> d{type};
    PutLe32(d, timing.a);
    d.push_back(flagsA);
    d.push_back(FlagsB(true));
    PutBe32(d, Shift(id));
    d.push_back(extra);
    d.push_back(0);
    PutLe16(d, offset);
    PutLe16(d, length);
    PutLe32(d, timing.b);
    PutLe16(d, timing.c);
    if (dataFollows) d.insert(d.end(), data.begin(), data.end());
    return d;
  }
};

// J1850 (2): identifier and mask little-endian.
struct J1850Load {
  std::uint8_t flagsA = 0;
  std::uint32_t id = 0;
  std::uint32_t mask = 0;
  std::uint16_t offset = kNoBufferOffset;
  std::uint16_t length = 9;
  Timing timing{};
  std::vector<std::uint8_t> data{};

  std::vector<std::uint8_t> Receive() const {
    std::vector<std::uint8_t> d{2, flagsA, 0x04};
    PutLe32(d, id);
    PutLe32(d, mask);
    PutLe16(d, offset);
    PutLe16(d, length);
    return d;
  }
  std::vector<std::uint8_t> Transmit() const {
    std::vector<std::uint8_t> d{2};
    PutLe32(d, timing.a);
    d.push_back(flagsA);
    // The 0x01 is fixed here because this builder always appends the data.
    d.push_back(0x05);
    PutLe32(d, id);
    PutLe16(d, offset);
    PutLe16(d, length);
    PutLe32(d, timing.b);
    PutLe16(d, timing.c);
    d.insert(d.end(), data.begin(), data.end());
    return d;
  }
};

// J1708 (1, 11): receive identifier (MID, first byte) and mask bytes; transmit
// identifier (priority, MID, first byte).
struct J1708Load {
  std::uint8_t type = 1;
  std::uint8_t flagsA = 0;
  // The meaning of the identifier bytes depends on direction: id0 is the MID in a receive load but
  // the priority in a transmit load, where the MID moves to id1. Receive leaves id2 out.
  std::uint8_t id0 = 0;
  std::uint8_t id1 = 0;
  std::uint8_t id2 = 0;
  std::uint8_t mask0 = 0;
  std::uint8_t mask1 = 0;
  std::uint16_t offset = kNoBufferOffset;
  std::uint16_t length = 19;
  Timing timing{0, 10, 1};
  std::vector<std::uint8_t> data{};
  bool dataInBuffer = false;

  std::vector<std::uint8_t> Receive() const {
    std::vector<std::uint8_t> d{type, flagsA, 0, id0, id1, mask0, mask1};
    PutLe16(d, offset);
    PutLe16(d, length);
    return d;
  }
  std::vector<std::uint8_t> Transmit() const {
    std::vector<std::uint8_t> d{type};
    PutLe32(d, timing.a);
    d.push_back(flagsA);
    // This family marks data in the buffer by setting 0x40, where the CAN loads do it by leaving
    // 0x01 clear.
    d.push_back(dataInBuffer ? 0x40 : 0x00);
    d.push_back(0xFF);
    d.push_back(id0);
    d.push_back(id1);
    d.push_back(id2);
    PutLe16(d, offset);
    PutLe16(d, length);
    PutLe32(d, timing.b);
    PutLe16(d, timing.c);
    if (!dataInBuffer) d.insert(d.end(), data.begin(), data.end());
    return d;
  }
};

// Ext CAN (8, 9, 16, 17): identifier little-endian, unshifted, with a width byte.
struct ExtCanLoad {
  std::uint8_t type = 8;
  std::uint8_t flagsA = 0;
  std::uint8_t kind = 1;
  std::uint8_t width = 29;
  std::uint32_t id = 0;
  std::uint32_t mask = 0;
  std::uint32_t extraValue = 0;
  std::uint8_t extra = 0;
  std::uint8_t bufferByte = 0;
  std::uint16_t offset = kNoBufferOffset;
  std::uint16_t length = 8;
  Timing timing{};
  std::vector<std::uint8_t> data{};
  bool dataInBuffer = false;

  std::uint8_t FlagsB(bool transmit) const {
    // The 0x04 bit follows from the width, so a test changes only width to switch between 29 and
    // 11 bits.
    auto b = static_cast<std::uint8_t>(kind << 4 | (width == 29 ? 0x04 : 0));
    if (transmit && !dataInBuffer) b |= 0x01;
    return b;
  }
  std::vector<std::uint8_t> Receive() const {
    std::vector<std::uint8_t> d{type, flagsA, FlagsB(false), width};
    PutLe32(d, id);
    PutLe32(d, mask);
    PutLe32(d, extraValue);
    d.push_back(extra);
    d.push_back(bufferByte);
    PutLe16(d, offset);
    PutLe16(d, length);
    return d;
  }
  std::vector<std::uint8_t> Transmit() const {
    std::vector<std::uint8_t> d{type};
    PutLe32(d, timing.a);
    d.push_back(flagsA);
    d.push_back(FlagsB(true));
    d.push_back(width);
    PutLe32(d, id);
    PutLe32(d, extraValue);
    d.push_back(extra);
    d.push_back(bufferByte);
    PutLe16(d, offset);
    PutLe16(d, length);
    PutLe32(d, timing.b);
    PutLe16(d, timing.c);
    // Always `length` bytes, whatever they mean.
    std::vector<std::uint8_t> appended = data;
    // Fills up with zeros or cuts to length, even when dataInBuffer is set: the layout has these
    // bytes in either case, and a load without them is too short to be read.
    appended.resize(length, 0);
    d.insert(d.end(), appended.begin(), appended.end());
    return d;
  }
};

// Link types 12/13.
struct Link1213Load {
  std::uint8_t type = 12;
  std::uint8_t flagsA = 0;
  std::uint8_t flagsB = 0;
  std::uint8_t byte1213 = 0;
  std::uint8_t width = 11;
  std::uint32_t id = 0;
  std::uint32_t mask = 0;
  std::uint16_t offset = kNoBufferOffset;
  std::uint16_t length = 8;
  Timing timing{};
  std::vector<std::uint8_t> data{};

  std::vector<std::uint8_t> Receive() const {
    // The third byte is 0 whatever flagsB holds, and byte1213 is not sent. Both are used by
    // Transmit alone.
    std::vector<std::uint8_t> d{type, flagsA, 0, width};
    PutLe32(d, id);
    PutLe32(d, mask);
    PutLe16(d, offset);
    PutLe16(d, length);
    return d;
  }
  std::vector<std::uint8_t> Transmit() const {
    std::vector<std::uint8_t> d{type};
    PutLe32(d, timing.a);
    d.push_back(flagsA);
    d.push_back(flagsB);
    d.push_back(byte1213);
    d.push_back(width);
    PutLe32(d, id);
    PutLe16(d, offset);
    PutLe16(d, length);
    PutLe32(d, timing.b);
    PutLe16(d, timing.c);
    // The bit 0x40 says that the data is in the buffer, so none may follow.
    if ((flagsB & 0x40) == 0) d.insert(d.end(), data.begin(), data.end());
    return d;
  }
};

}  // namespace qbx::sim::testing
