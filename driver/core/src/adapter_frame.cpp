/*
 * Builds a command frame in place: BeginCommand writes the header, the Append functions add data
 * at count, and FinishCommand fills in the length and adds the checksum. Finish once, last: a
 * second call would count the checksum as data.
 */
#include "qbx/driver/adapter_frame.h"

#include <cstring>

#include "qbx/platform/byte_order.h"

namespace qbx::driver {

void BeginCommand(FrameRecord& frame, std::uint8_t type, std::uint8_t code, void* record) {
  frame.count = 4;
  std::memset(frame.headerReserved, 0, sizeof frame.headerReserved);
  frame.record = record;
  frame.frame[0] = type;
  frame.frame[1] = 0;
  frame.frame[2] = 0;
  frame.frame[3] = code;
}

bool AppendBytes(FrameRecord& frame, const void* bytes, std::size_t n) {
  // Testing count first keeps the subtraction from wrapping. A refused append leaves the frame
  // unchanged.
  if (frame.count > kMaxCommandCount || n > kMaxCommandCount - frame.count) return false;
  if (n > 0) std::memcpy(frame.frame + frame.count, bytes, n);
  frame.count = static_cast<std::uint16_t>(frame.count + n);
  return true;
}

bool AppendByte(FrameRecord& frame, std::uint8_t value) {
  return AppendBytes(frame, &value, 1);
}

bool AppendU16(FrameRecord& frame, std::uint16_t value) {
  std::uint8_t b[2];
  plat::PutLe16(b, value);
  return AppendBytes(frame, b, sizeof b);
}

bool AppendU32(FrameRecord& frame, std::uint32_t value) {
  std::uint8_t b[4];
  plat::PutLe32(b, value);
  return AppendBytes(frame, b, sizeof b);
}

std::uint8_t FrameChecksum(const std::uint8_t* bytes, std::size_t n) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  // Negated so that all bytes plus the checksum add up to 0 modulo 256: a sum of 0x13 gives 0xED.
  return static_cast<std::uint8_t>(-sum);
}

bool FinishCommand(FrameRecord& frame) {
  const std::size_t count = frame.count;
  if (count < kFrameDataStart || count > kMaxCommandCount) return false;
  // Counts the bytes after the length field, checksum included: a bare 4-byte header gives 2. It
  // is stored before the checksum, which covers it.
  const std::size_t length = count - 2;
  plat::PutLe16(frame.frame + 1, static_cast<std::uint16_t>(length));
  frame.frame[count] = FrameChecksum(frame.frame, count);
  frame.count = static_cast<std::uint16_t>(count + 1);
  return true;
}

}  // namespace qbx::driver
