#pragma once
// Adapter frames as they travel on the wire, seen from the adapter's side.
//
//   PC -> adapter:  type, L lo, L hi, code, data..., checksum
//                   L = data + 2 on every transport; USB leaves the checksum
//                   off (L + 2 bytes), serial lines carry it (L + 3 bytes).
//   adapter -> PC:  type, L lo, L hi, code, data... [, checksum]
//                   USB: L = data + 2, no checksum (L + 2 bytes);
//                   serial: L = data + 3, checksum last (also L + 2 bytes).
// The checksum makes all bytes of the frame sum to 0 modulo 256.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qbx::sim {

enum class Framing { kUsb, kSerial };

// Frame types: commands/responses/events, and acknowledgements (also the PC's
// "no acknowledgement wanted" commands).
inline constexpr std::uint8_t kTypeCommand = 0x80;
inline constexpr std::uint8_t kTypeAck = 0xC0;
// Bit 7 of an acknowledgement's data byte 0 marks a negative one.
inline constexpr std::uint8_t kNakBit = 0x80;

// Largest frames each side accepts: the PC's frame area holds 4200 bytes with
// the checksum; an adapter frame over USB fits a 4095-byte assembly buffer; over
// serial the adapter's length field may be at most 2049.
inline constexpr std::size_t kMaxPcFrameBytes = 4200;
inline constexpr std::size_t kMaxUsbAdapterFrameBytes = 4095;
inline constexpr std::size_t kMaxSerialAdapterLength = 2049;

// A decoded frame (either direction): type, code and data without length
// field and checksum.
struct Frame {
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const Frame&) const = default;
};
using PcFrame = Frame;

// Two's complement of the 8-bit sum of bytes.
std::uint8_t Checksum(std::span<const std::uint8_t> bytes);

// Frames the adapter sends. The length field is data + 2 (USB) or data + 3
// (serial, with the checksum appended).
std::vector<std::uint8_t> EncodeAdapterFrame(Framing framing, std::uint8_t type, std::uint8_t code,
                                             std::span<const std::uint8_t> data);
// Frames the PC sends (for tests and test doubles of the driver side).
std::vector<std::uint8_t> EncodePcFrame(Framing framing, std::uint8_t type, std::uint8_t code,
                                        std::span<const std::uint8_t> data);

// One complete PC frame as it came off the wire. Empty when the size does not
// match the length field, the frame is shorter than type+length+code, the
// length passes the PC's frame area, or (serial) the checksum is wrong.
std::optional<PcFrame> DecodePcFrame(Framing framing, std::span<const std::uint8_t> wire);
// One complete adapter frame (for tests and test doubles of the driver side).
std::optional<Frame> DecodeAdapterFrame(Framing framing, std::span<const std::uint8_t> wire);

// Total wire size of a frame from its first three bytes, per direction and
// framing; 0 when the length field is impossible (below 1, or beyond the limit).
std::size_t PcFrameWireSize(Framing framing, std::span<const std::uint8_t> head);
std::size_t AdapterFrameWireSize(Framing framing, std::span<const std::uint8_t> head);

// True when an adapter frame with that many data bytes stays within the
// receiving side's limits for the framing.
bool AdapterFrameFits(Framing framing, std::size_t dataBytes);

// Cuts a byte stream from the PC (a serial line) into frames. Bytes before a
// frame type byte 0x80 or 0xC0 are skipped, as the adapter syncs only on those.
// A frame whose length field is impossible is resynchronised on the next byte.
class PcFrameAssembler {
 public:
  explicit PcFrameAssembler(Framing framing) : framing_(framing) {}
  // Appends bytes; returns the complete frames (wire bytes) they finished.
  std::vector<std::vector<std::uint8_t>> Feed(std::span<const std::uint8_t> bytes);
  // Bytes thrown away while looking for a frame start.
  std::size_t SkippedBytes() const { return skipped_; }
  void Clear() { pending_.clear(); }

 private:
  Framing framing_;
  std::vector<std::uint8_t> pending_;
  std::size_t skipped_ = 0;
};

}  // namespace qbx::sim
