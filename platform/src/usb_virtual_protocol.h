#pragma once
// Messages between a host and a virtual USB device over the device's Unix
// socket (SOCK_SEQPACKET: one message per packet, so a transfer keeps its
// boundary). Integers are little-endian.
//
//   device -> host   Hello        01 version vid:2 pid:2 attachment:8
//   host -> device   Claim        02
//   device -> host   ClaimReply   03 status            (0 ok, 1 busy)
//   host -> device   ControlIn    04 seq:4 bmRequestType bRequest wValue:2 wIndex:2 wLength:2
//   device -> host   ControlReply 05 seq:4 status data (0 ok, 1 stall; data <= wLength)
//   host -> device   Out          06 seq:4 endpoint data
//   device -> host   OutReply     07 seq:4 status      (0 taken, 1 stall)
//   device -> host   In           08 endpoint data     (one IN transfer)
//
// Every connection starts with the device's Hello. A host that only looks
// (enumeration) reads it and closes; a host that opens the device claims it and
// may then send requests. Transfers carry at most kUsbMaxTransfer bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qbx/platform/usb.h"

namespace qbx::plat::usbv {

inline constexpr std::uint8_t kProtocolVersion = 1;

enum class MessageType : std::uint8_t {
  kHello = 1,
  kClaim = 2,
  kClaimReply = 3,
  kControlIn = 4,
  kControlReply = 5,
  kOut = 6,
  kOutReply = 7,
  kIn = 8,
};

inline constexpr std::uint8_t kStatusOk = 0;
inline constexpr std::uint8_t kStatusBusy = 1;   // ClaimReply
inline constexpr std::uint8_t kStatusStall = 1;  // ControlReply, OutReply

// Largest message: an Out header (6 bytes) and a whole transfer.
inline constexpr std::size_t kMaxMessage = 6 + kUsbMaxTransfer;

struct Message {
  MessageType type = MessageType::kHello;
  std::uint8_t version = kProtocolVersion;  // Hello
  std::uint16_t vendorId = 0;               // Hello
  std::uint16_t productId = 0;              // Hello
  std::uint64_t attachment = 0;             // Hello: new for each attachment of the device
  std::uint32_t seq = 0;                    // ControlIn, ControlReply, Out, OutReply
  std::uint8_t status = 0;                  // ClaimReply, ControlReply, OutReply
  UsbSetup setup;                           // ControlIn
  std::uint8_t endpoint = 0;                // Out (bit 7 clear), In (bit 7 set)
  // Payload of ControlReply, Out and In; points into the decoded buffer.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Checks and splits one received message; false when it is malformed (unknown
// type, wrong size, bad status or direction, oversized payload).
bool Decode(const std::uint8_t* bytes, std::size_t size, Message& message);

// The bytes of a message that Decode accepts back unchanged.
std::vector<std::uint8_t> Encode(const Message& message);

}  // namespace qbx::plat::usbv
