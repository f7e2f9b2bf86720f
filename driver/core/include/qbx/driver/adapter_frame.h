#pragma once
// Adapter frames: the PC's command frames (type, 16-bit length, code, data,
// checksum) and the adapter's responses, events and acknowledgements.
#include <cstddef>
#include <cstdint>

#include "qbx/driver/driver_records.h"

namespace qbx::driver {

// Frame types from the PC.
inline constexpr std::uint8_t kCommandFrame = 0x80;
// Sent without an acknowledgement wait (asynchronous updates, reset mode 0); the
// adapter does not acknowledge it.
inline constexpr std::uint8_t kUnacknowledgedFrame = 0xC0;
// Type, two length bytes, command code: data byte 0 is frame byte 4.
inline constexpr std::size_t kFrameDataStart = 4;
// The most bytes a command may hold before its checksum.
inline constexpr std::size_t kMaxCommandCount = kFrameAreaSize - 1;

// Starts a command in `frame`: type, code, count 4, the address of the mailbox
// record the command concerns (or null) in the header.
void BeginCommand(FrameRecord& frame, std::uint8_t type, std::uint8_t code, void* record = nullptr);
// Append data bytes; false, and nothing appended, when the command would then
// leave no room for its checksum.
bool AppendBytes(FrameRecord& frame, const void* bytes, std::size_t n);
bool AppendByte(FrameRecord& frame, std::uint8_t value);
bool AppendU16(FrameRecord& frame, std::uint16_t value);  // little-endian
bool AppendU32(FrameRecord& frame, std::uint32_t value);  // little-endian

// Completes a command whose count holds the bytes before the checksum: length
// field = count - 2, checksum (all bytes then sum to 0 mod 256) at index count,
// count + 1. False, and the frame unchanged, when count is below 4 or leaves no
// room for the checksum.
bool FinishCommand(FrameRecord& frame);

// The two's complement of the 8-bit sum of the bytes.
std::uint8_t FrameChecksum(const std::uint8_t* bytes, std::size_t n);

enum class AdapterFrameKind { kIgnored, kResponse, kAcknowledgement };
// 0x80-0xBF responses and events, 0xC0-0xFF acknowledgements, the rest ignored.
constexpr AdapterFrameKind KindOfAdapterFrame(std::uint8_t type) {
  if (type >= 0xC0) return AdapterFrameKind::kAcknowledgement;
  if (type >= 0x80) return AdapterFrameKind::kResponse;
  return AdapterFrameKind::kIgnored;
}

// Where the code and data of an adapter frame of `count` received bytes end. A
// serial transport's count includes the trailing checksum byte and a USB
// transport's does not; every length the decoder derives from the count is
// measured from here, so both transports yield the same data.
constexpr std::size_t PayloadEnd(std::size_t count, bool frameCarriesChecksum) {
  if (count > kFrameAreaSize) count = kFrameAreaSize;
  if (frameCarriesChecksum && count > 0) --count;
  return count;
}

}  // namespace qbx::driver
