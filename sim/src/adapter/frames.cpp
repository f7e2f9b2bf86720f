/*
 * Encodes, measures and decodes the frames between PC and adapter, and cuts a byte stream into PC
 * frames. On the wire a frame is a type, a 16-bit little-endian length, a code and data, with a
 * checksum at the end in serial framing only. The two wire size functions turn a length field into
 * a frame's size and return 0 for one that cannot be right; the decoders and the assembler rely on
 * that. The assembler leaves checksums alone, so its frames still have to pass DecodePcFrame.
 */
#include "qbx/sim/frames.h"

#include <algorithm>

#include "qbx/platform/byte_order.h"

namespace qbx::sim {

namespace {

// Reads bytes 1 and 2, so callers check for at least 3 bytes first.
std::size_t LengthField(std::span<const std::uint8_t> head) {
  return plat::Le16(head.data() + 1);
}

std::vector<std::uint8_t> Encode(std::uint8_t type, std::size_t lengthField, std::uint8_t code,
                                 std::span<const std::uint8_t> data, bool withChecksum) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + 5);
  out.push_back(type);
  plat::PutLe16(out, static_cast<std::uint16_t>(lengthField));
  out.push_back(code);
  out.insert(out.end(), data.begin(), data.end());
  if (withChecksum) out.push_back(Checksum(out));
  return out;
}

std::optional<Frame> Decode(std::span<const std::uint8_t> wire, std::size_t expectedSize,
                            bool withChecksum) {
  if (expectedSize == 0 || wire.size() != expectedSize) return std::nullopt;
  // The sum over a whole frame, checksum included, is 0 modulo 256, and Checksum of such bytes is
  // 0 again.
  if (withChecksum && Checksum(wire) != 0) return std::nullopt;
  Frame frame;
  frame.type = wire[0];
  frame.code = wire[3];
  const std::size_t dataEnd = wire.size() - (withChecksum ? 1 : 0);
  frame.data.assign(wire.begin() + 4, wire.begin() + static_cast<std::ptrdiff_t>(dataEnd));
  return frame;
}

}  // namespace

std::uint8_t Checksum(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  return static_cast<std::uint8_t>(0x100 - sum);
}

std::vector<std::uint8_t> EncodeAdapterFrame(Framing framing, std::uint8_t type, std::uint8_t code,
                                             std::span<const std::uint8_t> data) {
  // The adapter's serial length field counts its checksum byte as well.
  const bool serial = framing == Framing::kSerial;
  // With 3 data bytes the field is 6 in serial framing and 5 otherwise, for frames of 8 and 7
  // bytes: in both cases the size is the field plus 2.
  return Encode(type, data.size() + (serial ? 3 : 2), code, data, serial);
}

std::vector<std::uint8_t> EncodePcFrame(Framing framing, std::uint8_t type, std::uint8_t code,
                                        std::span<const std::uint8_t> data) {
  // The PC's field is the same in both framings, so 3 data bytes give 5 even where no checksum is
  // sent. PcFrameWireSize makes up the difference.
  return Encode(type, data.size() + 2, code, data, framing == Framing::kSerial);
}

std::size_t PcFrameWireSize(Framing framing, std::span<const std::uint8_t> head) {
  if (head.size() < 3) return 0;
  const std::size_t length = LengthField(head);
  // L counts code + data + checksum; with the checksum the frame must fit the
  // PC's frame area, whatever the transport leaves out.
  if (length < 2 || length + 3 > kMaxPcFrameBytes) return 0;
  return length + (framing == Framing::kSerial ? 3 : 2);
}

std::size_t AdapterFrameWireSize(Framing framing, std::span<const std::uint8_t> head) {
  if (head.size() < 3) return 0;
  const std::size_t length = LengthField(head);
  if (framing == Framing::kSerial) {
    if (length < 3 || length > kMaxSerialAdapterLength) return 0;
  } else if (length < 2 || length + 2 > kMaxUsbAdapterFrameBytes) {
    return 0;
  }
  return length + 2;
}

bool AdapterFrameFits(Framing framing, std::size_t dataBytes) {
  // Tests the same limits as AdapterFrameWireSize: dataBytes + 3 is the serial length field,
  // dataBytes + 4 the whole USB frame.
  if (framing == Framing::kSerial) return dataBytes + 3 <= kMaxSerialAdapterLength;
  return dataBytes + 4 <= kMaxUsbAdapterFrameBytes;
}

std::optional<PcFrame> DecodePcFrame(Framing framing, std::span<const std::uint8_t> wire) {
  return Decode(wire, PcFrameWireSize(framing, wire), framing == Framing::kSerial);
}

std::optional<Frame> DecodeAdapterFrame(Framing framing, std::span<const std::uint8_t> wire) {
  return Decode(wire, AdapterFrameWireSize(framing, wire), framing == Framing::kSerial);
}

std::vector<std::vector<std::uint8_t>> PcFrameAssembler::Feed(std::span<const std::uint8_t> bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    const std::uint8_t type = pending_[pos];
    if (type != kTypeCommand && type != kTypeAck) {
      ++pos;
      ++skipped_;
      continue;
    }
    const std::span<const std::uint8_t> rest(pending_.data() + pos, pending_.size() - pos);
    // Has to come before the size is asked for: a short head also gives 0 there and would be
    // skipped as noise instead of waiting for more bytes.
    if (rest.size() < 3) break;
    const std::size_t size = PcFrameWireSize(framing_, rest);
    if (size == 0) {
      // Not a frame start after all: look for the next one.
      ++pos;
      ++skipped_;
      continue;
    }
    if (rest.size() < size) break;
    frames.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(size));
    pos += size;
  }
  // Drops what was returned or skipped; an incomplete frame stays for the next call.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
  return frames;
}

}  // namespace qbx::sim
