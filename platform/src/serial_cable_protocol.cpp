/*
 * Converts cable messages to wire bytes and back. Encode builds the payload on its own, then
 * appends type, length and payload to the caller's buffer. Decoder takes bytes in chunks of
 * whatever size through Feed, and Pop hands them out one message at a time, checking each length
 * against FixedLength. Both directions test line bits against the same two masks. Feed and Pop
 * share a buffer, a read offset and a failure flag that nothing here resets.
 */
#include "serial_cable_protocol.h"

#include <utility>

#include "qbx/platform/byte_order.h"

namespace qbx::plat::cable {

namespace {

constexpr std::uint8_t kPcLineBits = kDtr | kRts | kBreak;
constexpr std::uint8_t kAdLineBits = kCts | kDsr;

// The payload length a type must have; -1 for DATA, whose length varies.
int FixedLength(std::uint8_t type) {
  // Both special results are negative, so a caller can test for an exact length with fixed >= 0.
  // The -2 below the switch is what a byte matching no message type gets.
  switch (static_cast<MessageType>(type)) {
    case MessageType::kHello:
      return 6;
    case MessageType::kWelcome:
      return 2;
    case MessageType::kBusy:
      return 0;
    case MessageType::kData:
      return -1;
    case MessageType::kPcLines:
    case MessageType::kAdLines:
      return 1;
    case MessageType::kPcBaud:
      return 4;
  }
  return -2;
}

}  // namespace

bool Encode(const Message& m, std::vector<std::uint8_t>& out) {
  // Built apart from out, so a message refused halfway through the switch leaves the caller's
  // bytes untouched.
  std::vector<std::uint8_t> payload;
  switch (m.type) {
    case MessageType::kHello:
      if ((m.lines & ~kPcLineBits) != 0) return false;
      payload = {m.version, m.lines};
      PutLe32(payload, m.baud);
      break;
    case MessageType::kWelcome:
      if ((m.lines & ~kAdLineBits) != 0) return false;
      payload = {m.version, m.lines};
      break;
    case MessageType::kBusy:
      break;
    case MessageType::kData:
      // The baud's 4 bytes and the data share one 16-bit length: 65531 + 4 = 65535 just fits.
      if (m.data.empty() || m.data.size() > kMaxDataBytes) return false;
      PutLe32(payload, m.baud);
      payload.insert(payload.end(), m.data.begin(), m.data.end());
      break;
    case MessageType::kPcLines:
      if ((m.lines & ~kPcLineBits) != 0) return false;
      payload = {m.lines};
      break;
    case MessageType::kAdLines:
      if ((m.lines & ~kAdLineBits) != 0) return false;
      payload = {m.lines};
      break;
    case MessageType::kPcBaud:
      PutLe32(payload, m.baud);
      break;
    default:
      return false;
  }
  // PC lines with DTR and RTS set go out as 11 01 00 03.
  out.push_back(static_cast<std::uint8_t>(m.type));
  PutLe16(out, static_cast<std::uint16_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

void Decoder::Feed(const std::uint8_t* bytes, std::size_t n) {
  if (failed_ || n == 0) return;
  // Keep the buffer from growing with what was already taken.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    // Erasing waits until about half the buffer is taken, so the bytes moved down stay in
    // proportion to those freed: with 100 held and start_ at 60, 40 move.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes, bytes + n);
}

Decoder::Result Decoder::Pop(Message& out) {
  if (failed_) return Result::kError;
  const std::size_t have = buffer_.size() - start_;
  if (have < 1) return Result::kNeedMore;
  const std::uint8_t* p = buffer_.data() + start_;
  // The type is judged from the first byte alone, so an unknown one fails before the length
  // arrives.
  const int fixed = FixedLength(p[0]);
  if (fixed == -2) {
    failed_ = true;
    return Result::kError;
  }
  if (have < kHeaderSize) return Result::kNeedMore;
  const std::size_t len = Le16(p + 1);
  // A wrong length is caught from the header alone, before waiting for a
  // payload that may never come.
  if ((fixed >= 0 && len != static_cast<std::size_t>(fixed)) || (fixed == -1 && len < 5)) {
    failed_ = true;
    return Result::kError;
  }
  // Nothing has been consumed, so the next Pop starts again at this same header.
  if (have < kHeaderSize + len) return Result::kNeedMore;
  // The length checks above keep the fixed reads below inside the payload; DATA has at least one
  // byte after its baud.
  const std::uint8_t* q = p + kHeaderSize;
  Message m;
  m.type = static_cast<MessageType>(p[0]);
  switch (m.type) {
    case MessageType::kHello:
      m.version = q[0];
      m.lines = q[1];
      m.baud = Le32(q + 2);
      if ((m.lines & ~kPcLineBits) != 0) failed_ = true;
      break;
    case MessageType::kWelcome:
      m.version = q[0];
      m.lines = q[1];
      if ((m.lines & ~kAdLineBits) != 0) failed_ = true;
      break;
    case MessageType::kBusy:
      break;
    case MessageType::kData:
      m.baud = Le32(q);
      m.data.assign(q + 4, q + len);
      break;
    case MessageType::kPcLines:
      m.lines = q[0];
      if ((m.lines & ~kPcLineBits) != 0) failed_ = true;
      break;
    case MessageType::kAdLines:
      m.lines = q[0];
      if ((m.lines & ~kAdLineBits) != 0) failed_ = true;
      break;
    case MessageType::kPcBaud:
      m.baud = Le32(q);
      break;
  }
  // Bad line bits leave out unchanged and the message still in the buffer.
  if (failed_) return Result::kError;
  start_ += kHeaderSize + len;
  out = std::move(m);
  return Result::kMessage;
}

}  // namespace qbx::plat::cable
