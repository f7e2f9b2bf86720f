/*
 * Converts between the packets of a virtual USB device's socket and Message values. Decode picks a
 * checker by the packet's first byte, and the checker tests the size and the constrained fields
 * before it fills in the Message. Payloads are not copied: a decoded Message points into the
 * packet buffer, so that buffer must stay alive and unchanged while the payload is in use. Encode
 * writes the same layouts from a Message, copying the payload into the vector it returns.
 */
#include "usb_virtual_protocol.h"

#include "qbx/platform/byte_order.h"

namespace qbx::plat::usbv {

namespace {

// The attachment's 64-bit value, low half first.
std::uint64_t Le64(const std::uint8_t* p) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

void PutLe64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  // The cast keeps the low 32 bits, so the low half goes out first, as Le64 reads it.
  PutLe32(out, static_cast<std::uint32_t>(v));
  PutLe32(out, static_cast<std::uint32_t>(v >> 32));
}

// Type 1, version 1, vendor 2, product 2, attachment 8: 14 bytes.
constexpr std::size_t kHelloSize = 14;
constexpr std::size_t kClaimSize = 1;
constexpr std::size_t kClaimReplySize = 2;
// Type 1, seq 4, then the 8-byte setup packet: 13 bytes.
constexpr std::size_t kControlInSize = 13;
constexpr std::size_t kReplyHeader = 6;  // type, seq, status
constexpr std::size_t kOutHeader = 6;    // type, seq, endpoint
constexpr std::size_t kInHeader = 2;     // type, endpoint
// A control data stage is at most wLength bytes.
constexpr std::size_t kMaxControlData = 0xFFFF;

// The decoders of the message types: false when the size or a field does not
// fit the type.
bool DecodeHello(const std::uint8_t* p, std::size_t size, Message& m) {
  // The size test comes first so that p[1] is not read from a one-byte packet.
  if (size != kHelloSize || p[1] != kProtocolVersion) return false;
  m.type = MessageType::kHello;
  m.version = p[1];
  m.vendorId = Le16(p + 2);
  m.productId = Le16(p + 4);
  m.attachment = Le64(p + 6);
  return true;
}

bool DecodeClaim(const std::uint8_t*, std::size_t size, Message& m) {
  if (size != kClaimSize) return false;
  m.type = MessageType::kClaim;
  return true;
}

bool DecodeClaimReply(const std::uint8_t* p, std::size_t size, Message& m) {
  if (size != kClaimReplySize || p[1] > kStatusBusy) return false;
  m.type = MessageType::kClaimReply;
  m.status = p[1];
  return true;
}

bool DecodeControlIn(const std::uint8_t* p, std::size_t size, Message& m) {
  // Only requests with an IN data stage travel here.
  if (size != kControlInSize || (p[5] & 0x80) == 0) return false;
  m.type = MessageType::kControlIn;
  m.seq = Le32(p + 1);
  m.setup.requestType = p[5];
  m.setup.request = p[6];
  m.setup.value = Le16(p + 7);
  m.setup.index = Le16(p + 9);
  m.setup.length = Le16(p + 11);
  return true;
}

bool DecodeControlReply(const std::uint8_t* p, std::size_t size, Message& m) {
  // The lower bound is tested first, because size - kReplyHeader would wrap on a short packet. The
  // request's wLength is not known here, so only the 16-bit ceiling can be applied.
  if (size < kReplyHeader || size - kReplyHeader > kMaxControlData || p[5] > kStatusStall) {
    return false;
  }
  // A stalled request has no data stage.
  if (p[5] == kStatusStall && size != kReplyHeader) return false;
  m.type = MessageType::kControlReply;
  m.seq = Le32(p + 1);
  m.status = p[5];
  m.data = p + kReplyHeader;
  m.size = size - kReplyHeader;
  return true;
}

// A bulk transfer (Out or In): the header ends in the endpoint, whose
// direction bit must be the message's, and the data follows.
bool DecodeTransfer(MessageType type, const std::uint8_t* p, std::size_t size, Message& m) {
  const bool in = type == MessageType::kIn;
  const std::size_t header = in ? kInHeader : kOutHeader;
  // p[header - 1] is the endpoint in both layouts: p[1] for In, p[5] for Out. An In packet 08 81
  // passes with an empty payload, while 08 01 fails because bit 7 is clear.
  if (size < header || size - header > kUsbMaxTransfer || ((p[header - 1] & 0x80) != 0) != in) {
    return false;
  }
  m.type = type;
  // In carries no sequence number, so seq keeps the 0 from the reset in Decode.
  if (!in) m.seq = Le32(p + 1);
  m.endpoint = p[header - 1];
  m.data = p + header;
  m.size = size - header;
  return true;
}

bool DecodeOutReply(const std::uint8_t* p, std::size_t size, Message& m) {
  if (size != kReplyHeader || p[5] > kStatusStall) return false;
  m.type = MessageType::kOutReply;
  m.seq = Le32(p + 1);
  m.status = p[5];
  return true;
}

}  // namespace

bool Decode(const std::uint8_t* bytes, std::size_t size, Message& m) {
  // A null or empty packet leaves m untouched; a packet refused after this point leaves it reset
  // to its defaults.
  if (bytes == nullptr || size == 0) return false;
  m = Message{};
  // The enum has a fixed underlying type, so any byte value may be cast; one without a case falls
  // through to the final false.
  const auto type = static_cast<MessageType>(bytes[0]);
  switch (type) {
    case MessageType::kHello:
      return DecodeHello(bytes, size, m);
    case MessageType::kClaim:
      return DecodeClaim(bytes, size, m);
    case MessageType::kClaimReply:
      return DecodeClaimReply(bytes, size, m);
    case MessageType::kControlIn:
      return DecodeControlIn(bytes, size, m);
    case MessageType::kControlReply:
      return DecodeControlReply(bytes, size, m);
    case MessageType::kOut:
    case MessageType::kIn:
      return DecodeTransfer(type, bytes, size, m);
    case MessageType::kOutReply:
      return DecodeOutReply(bytes, size, m);
  }
  return false;
}

std::vector<std::uint8_t> Encode(const Message& m) {
  std::vector<std::uint8_t> out;
  // Enough for every type that carries a payload; a Hello is longer and may make the vector grow.
  out.reserve(kOutHeader + m.size);
  out.push_back(static_cast<std::uint8_t>(m.type));
  switch (m.type) {
    case MessageType::kHello:
      out.push_back(m.version);
      PutLe16(out, m.vendorId);
      PutLe16(out, m.productId);
      PutLe64(out, m.attachment);
      break;
    case MessageType::kClaim:
      break;
    case MessageType::kClaimReply:
      out.push_back(m.status);
      break;
    case MessageType::kControlIn:
      PutLe32(out, m.seq);
      out.push_back(m.setup.requestType);
      out.push_back(m.setup.request);
      PutLe16(out, m.setup.value);
      PutLe16(out, m.setup.index);
      PutLe16(out, m.setup.length);
      break;
    case MessageType::kControlReply:
    case MessageType::kOutReply:
      PutLe32(out, m.seq);
      out.push_back(m.status);
      break;
    case MessageType::kOut:
      PutLe32(out, m.seq);
      out.push_back(m.endpoint);
      break;
    case MessageType::kIn:
      out.push_back(m.endpoint);
      break;
  }
  const bool hasData = m.type == MessageType::kControlReply || m.type == MessageType::kOut ||
                       m.type == MessageType::kIn;
  // The payload follows the header in all three types. Data set on a message of another type is
  // not sent.
  if (hasData && m.size > 0 && m.data != nullptr) out.insert(out.end(), m.data, m.data + m.size);
  return out;
}

}  // namespace qbx::plat::usbv
