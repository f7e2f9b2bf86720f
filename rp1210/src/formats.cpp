#include "formats.h"

#include <bit>
#include <cstring>

#include "qbx/platform/byte_order.h"
#include "qbx/platform/short_copy.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {

namespace {

// Exactly as callers have always read them, odd wording of 145 and 162 included.
constexpr const char* kErrorTexts[] = {
    "RP1210 DLL not initialized",          // 128
    "Invalid client ID",                   // 129
    "Client already connected",            // 130
    "Client area full",                    // 131
    "Cannot free memory",                  // 132
    "Not enough memory",                   // 133
    "Invalid device",                      // 134
    "Device in use",                       // 135
    "Invalid protocol",                    // 136
    "Transmit queue full",                 // 137
    "Transmit queue corrupt",              // 138
    "Receive queue full",                  // 139
    "Receive queue corrupt",               // 140
    "Message too long",                    // 141
    "Hardware not responding",             // 142
    "Command not supported",               // 143
    "Invalid command",                     // 144
    "Transmit message returnVal",          // 145
    "Address claim failed",                // 146
    "Cannot set priority",                 // 147
    "Client disconnected",                 // 148
    "Connect not allowed",                 // 149
    "Change Mode Failed",                  // 150
    "Bus off",                             // 151
    "Could not transmit address claimed",  // 152
    "Address lost",                        // 153
    "Code not found",                      // 154
    "Block not allowed",                   // 155
    "Multiple clients Connected",          // 156
    "Address never claimed",               // 157
    "Window handle required",              // 158
    "Message not sent",                    // 159
    "Max notify exceeded",                 // 160
    "Max filters exceeded",                // 161
    "Hardware returnVal change",           // 162
    "INI file not in Windows Dir",         // 163
};
static_assert(std::size(kErrorTexts) == kLastErrorWithText - kFirstErrorWithText + 1);

// The timestamp as the read message holds it, least significant byte first:
// the adapter's bytes reversed unless keepOrder. One store either way: the two
// orders as one choice of value, not of code (which the compiler would
// interleave byte by byte).
constexpr std::uint32_t TimestampValue(std::uint32_t raw, bool keepOrder) {
  return keepOrder ? raw : __builtin_bswap32(raw);
}

// Inline: most messages are short, and the copy then is a few moves.
[[gnu::always_inline]] inline std::size_t Finish(std::uint8_t* start, std::uint8_t* at,
                                                 std::span<const std::uint8_t> data) {
  plat::CopyShort(at, data.data(), data.size());
  return static_cast<std::size_t>(at - start) + data.size();
}

// The 8 bytes of v at p, least significant first: one store where the host
// is little-endian (byte stores of several values the compiler would merge
// into a long chain of shifts).
void PutLe64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    plat::PutLe32(p, static_cast<std::uint32_t>(v));
    plat::PutLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
  }
}

std::size_t BuildJ1939(const ReceivedFrame& f, bool keepOrder, std::uint8_t* out) {
  const bool transport = driver::IsTransportKind(f.kind);
  if (f.data.size() > (transport ? kTransportMessageMax : kSingleFrameMax)) return 0;
  const std::uint32_t id = f.identifier;
  const auto ps = static_cast<std::uint8_t>(id >> 8);
  const auto pf = static_cast<std::uint8_t>(id >> 16);
  const std::uint32_t priority = (id >> 26) & 0x07;
  const bool broadcast = f.kind == driver::kBroadcastKind;
  // The PGN (PS, PF, data page) and how/priority, first byte lowest: the
  // identifier's PS, PF and data page bits are in that order already.
  std::uint32_t pgnHow =
      ((id >> 8) & 0x0003FFFF) | ((priority | (broadcast ? kJ1939HowBroadcast : 0u)) << 24);
  std::uint8_t destination = 0;
  if (driver::IsConnectionKind(f.kind)) {
    // Reassembled for one of our addresses: the PGN as reported, the
    // destination the mailbox was loaded for.
    destination = f.extraByte;
  } else if (pf < 240) {
    pgnHow &= ~0xFFu;
    destination = ps;
  }
  PutLe64(out, TimestampValue(f.timestamp, keepOrder) | (std::uint64_t{pgnHow} << 32));
  out[8] = static_cast<std::uint8_t>(id);
  out[9] = destination;
  return Finish(out, out + 10, f.data);
}

std::size_t BuildCan(const ReceivedFrame& f, bool keepOrder, std::uint8_t* out) {
  if (f.data.size() > kSingleFrameMax) return 0;
  std::uint8_t* p = PutTimestamp(out, f.timestamp, keepOrder);
  if (f.identifierWidth == 11) {
    *p++ = kCanTypeStandard;
    *p++ = static_cast<std::uint8_t>((f.identifier >> 8) & 0x07);
    *p++ = static_cast<std::uint8_t>(f.identifier);
  } else {
    *p++ = kCanTypeExtended;
    plat::PutBe32(p, f.identifier);
    p += 4;
  }
  return Finish(out, p, f.data);
}

std::size_t BuildJ1708(const ReceivedFrame& f, bool keepOrder, std::uint8_t* out) {
  if (f.data.size() > kJ1708MailboxMax) return 0;
  std::uint8_t* p = PutTimestamp(out, f.timestamp, keepOrder);
  *p++ = f.j1708Id[0];
  *p++ = f.j1708Id[1];
  return Finish(out, p, f.data);
}

std::size_t BuildJ1850(const ReceivedFrame& f, bool keepOrder, std::uint8_t* out) {
  if (f.data.size() > kJ1850MailboxMax) return 0;
  std::uint8_t* p = PutTimestamp(out, f.timestamp, keepOrder);
  *p++ = kJ1850TxMarker;
  plat::PutBe16(p, static_cast<std::uint16_t>(f.data.size()));
  p += 2;
  *p++ = 0;
  *p++ = static_cast<std::uint8_t>(f.identifier >> 16);
  *p++ = static_cast<std::uint8_t>(f.identifier >> 8);
  *p++ = static_cast<std::uint8_t>(f.identifier);
  return Finish(out, p, f.data);
}

}  // namespace

std::uint8_t* PutTimestamp(std::uint8_t* out, std::uint32_t raw, bool keepOrder) {
  plat::PutLe32(out, TimestampValue(raw, keepOrder));
  return out + 4;
}

const char* ErrorText(int code) {
  if (code < kFirstErrorWithText || code > kLastErrorWithText) return nullptr;
  return kErrorTexts[code - kFirstErrorWithText];
}

std::size_t BuildReadMessage(ProtocolKind kind, const ReceivedFrame& frame, bool keepTimestampOrder,
                             std::uint8_t* out) {
  if (driver::IsStandardCanType(frame.linkType)) {
    if (IsJ1939(kind)) return BuildJ1939(frame, keepTimestampOrder, out);
    if (IsCan(kind)) return BuildCan(frame, keepTimestampOrder, out);
    return 0;
  }
  if (frame.linkType == driver::kJ1708Type) return BuildJ1708(frame, keepTimestampOrder, out);
  if (frame.linkType == driver::kJ1850Type) return BuildJ1850(frame, keepTimestampOrder, out);
  return 0;
}

short ValidateSendMessage(ProtocolKind kind, const std::uint8_t* message, int length) {
  // A message shorter than its fixed head would reach a mailbox with a
  // negative data length: refused like one that is too long.
  if (message == nullptr || length < 0) return kErrMessageTooLong;
  if (IsJ1939(kind)) {
    return length < kJ1939TxHeaderLength || length > kJ1939TxMaxLength ? kErrMessageTooLong
                                                                       : kNoErrors;
  }
  if (IsJ1708(kind))
    return length < 3 || length > kJ1708TxMaxLength ? kErrMessageTooLong : kNoErrors;
  if (IsCan(kind)) {
    if (length < 1) return kErrMessageTooLong;
    const bool standard = message[0] == kCanTypeStandard || message[0] == '0';
    const int head = standard ? 3 : 5;
    const int limit = standard ? kCanTxMaxStandardLength : kCanTxMaxExtendedLength;
    return length < head || length > limit ? kErrMessageTooLong : kNoErrors;
  }
  // J1850
  if (length < 1) return kErrMessageTooLong;
  if (message[0] != kJ1850TxMarker) return kErrIniFileNotInWinDir;
  return length < kJ1850TxHeaderLength || length > kJ1850TxMaxLength ? kErrMessageTooLong
                                                                     : kNoErrors;
}

std::uint32_t J1939SendIdentifier(const std::uint8_t* message) {
  const std::uint32_t priority = message[kJ1939TxHowPriorityOffset] & kJ1939PriorityMask;
  const std::uint32_t dataPage = message[kJ1939TxPgnOffset + 2] & 0x03;
  const std::uint32_t pf = message[kJ1939TxPgnOffset + 1];
  std::uint32_t ps = message[kJ1939TxPgnOffset];
  // PDU1: the PS byte is the destination, whatever the PGN's first byte says.
  if (pf < 240) ps = message[kJ1939TxDestinationOffset];
  return (priority << 26) | (dataPage << 24) | (pf << 16) | (ps << 8) |
         message[kJ1939TxSourceOffset];
}

bool ParseProtectAddress(const std::uint8_t* data, int length, ProtectAddress& out) {
  if (data == nullptr || length != kProtectAddressDataLength) return false;
  out.address = data[kProtectAddressOffset];
  std::memcpy(out.name, data + kProtectNameOffset, kProtectNameLength);
  out.waitForClaim = data[kProtectWaitFlagOffset] == kProtectWaitForClaim;
  return true;
}

}  // namespace qbx::rp1210
