#pragma once
// The bytes that cross the RP1210 interface, as this library builds and checks
// them: the read formats built from a received mailbox, the limits of the send
// formats, the J1939 identifier of a send message, the protect-address data and
// the error texts. Pure functions, so the fuzz targets and the tests use them
// without a driver.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "qbx/driver/link_types.h"

namespace qbx::rp1210 {

// The protocol kind of a device context. J1939 channels 1-4 = 0, 4, 8, 9; CAN
// channels 1-4 = 2, 5, 6, 7; J1708 and PLC = 1; J1850 = 3.
enum class ProtocolKind : int {
  kJ1939 = 0,
  kJ1708 = 1,
  kCan = 2,
  kJ1850 = 3,
  kJ1939Channel2 = 4,
  kCanChannel2 = 5,
  kCanChannel3 = 6,
  kCanChannel4 = 7,
  kJ1939Channel3 = 8,
  kJ1939Channel4 = 9,
};

// Inline: the receive path asks for every message.
inline bool IsJ1939(ProtocolKind kind) {
  return kind == ProtocolKind::kJ1939 || kind == ProtocolKind::kJ1939Channel2 ||
         kind == ProtocolKind::kJ1939Channel3 || kind == ProtocolKind::kJ1939Channel4;
}
inline bool IsCan(ProtocolKind kind) {
  return kind == ProtocolKind::kCan || kind == ProtocolKind::kCanChannel2 ||
         kind == ProtocolKind::kCanChannel3 || kind == ProtocolKind::kCanChannel4;
}
inline bool IsJ1708(ProtocolKind kind) {
  return kind == ProtocolKind::kJ1708;
}

// The text RP1210_GetErrorMsg copies for a code, or nullptr for a code that
// has none (outside 128..163).
const char* ErrorText(int code);

// The longest read message: timestamp, echo byte and J1939 header before the
// largest transport message.
inline constexpr std::size_t kMaxReadMessage = 4 + 1 + 6 + 1785;

// Largest mailbox data a message of each receive mailbox may carry; a record
// reporting more is dropped rather than trusted.
inline constexpr std::size_t kSingleFrameMax = 8;
inline constexpr std::size_t kTransportMessageMax = 1785;
inline constexpr std::size_t kJ1708MailboxMax = 505;
inline constexpr std::size_t kJ1850MailboxMax = 508;

// A received mailbox message, as the driver's record reports it.
struct ReceivedFrame {
  std::uint8_t linkType = 0;
  std::uint8_t identifierWidth = 0;  // 11 or 29 (CAN), 24 (J1850)
  std::uint32_t identifier = 0;      // host order, right-aligned
  std::uint8_t kind = 0;        // 1 single frame; 2 broadcast, 4 or 6 connection-mode transport
  std::uint8_t extraByte = 0;   // connection-mode transport: the destination it was loaded for
  std::uint8_t j1708Id[2]{};    // J1708: the MID and the byte after it
  std::uint32_t timestamp = 0;  // as the adapter sent it (least significant byte first)
  std::span<const std::uint8_t> data;
};

// Builds the read message of a frame received on a context of `kind` into out
// (at least kMaxReadMessage bytes). The timestamp's bytes are reversed unless
// keepTimestampOrder ("REVERSE_TIMESTAMP" devices). Answers the message length,
// or 0 when the frame does not belong to the kind or its data is longer than
// its mailbox allows.
std::size_t BuildReadMessage(ProtocolKind kind, const ReceivedFrame& frame, bool keepTimestampOrder,
                             std::uint8_t* out);
// The timestamp of a read message at out as the adapter's raw value reads:
// most significant byte first unless keepOrder. Answers the byte after it.
std::uint8_t* PutTimestamp(std::uint8_t* out, std::uint32_t raw, bool keepOrder);

// Checks a send message against the format of its protocol kind: 0, 141 (too
// long, or too short for its fixed head) or 163 (J1850 without its leading 3).
short ValidateSendMessage(ProtocolKind kind, const std::uint8_t* message, int length);

// The 29-bit identifier of a J1939 send message (at least 6 bytes): priority
// from bits 0-2 of how/priority, data page bits from bits 0-1 of PGN byte 2,
// and for a PDU1 PGN the destination in place of the PS byte.
std::uint32_t J1939SendIdentifier(const std::uint8_t* message);

// A J1939 NAME in the byte order of the Address Claimed data.
using J1939Name = std::array<std::uint8_t, 8>;

// ProtectAddressData of command 19.
struct ProtectAddress {
  std::uint8_t address = 0;
  std::uint8_t name[8]{};
  bool waitForClaim = false;  // wait flag 0
};
// False unless the data is exactly 10 bytes.
bool ParseProtectAddress(const std::uint8_t* data, int length, ProtectAddress& out);

}  // namespace qbx::rp1210
