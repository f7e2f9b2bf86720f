// The picture record the engine hands over: checked before anything of it is
// read, since its head is the engine's word only. Kept apart from the rest of
// the core so the fuzz target builds from it alone.
#include <cstdint>

#include "qbx/stepview/core.h"

namespace qbx::stepview {

namespace {

// Reads byte by byte, so neither the record's alignment nor the machine's byte order matters.
std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::size_t kHeaderAt = 10;
constexpr std::size_t kInfoHeaderSize = 40;

}  // namespace

std::optional<Picture> CheckPicture(const std::uint8_t* record, std::size_t size) {
  // From here on size is at least 50, so the subtraction of kHeaderAt below cannot wrap.
  if (record == nullptr || size < kHeaderAt + kInfoHeaderSize) return std::nullopt;
  const std::uint8_t* info = record + kHeaderAt;
  const std::uint32_t headerSize = Le32(info);
  // Also keeps the palette's start within the record, which the unsigned size - tableAt below
  // relies on.
  if (headerSize < kInfoHeaderSize || headerSize > size - kHeaderAt) return std::nullopt;
  const int width = Le16(record);
  const int height = Le16(record + 2);
  const std::uint32_t bitsOffset = Le32(record + 4);
  const auto infoWidth = static_cast<std::int32_t>(Le32(info + 4));
  const auto infoHeight = static_cast<std::int32_t>(Le32(info + 8));
  const int planes = Le16(info + 12);
  const int bitCount = Le16(info + 14);
  const std::uint32_t compression = Le32(info + 16);
  const std::uint32_t colorsUsed = Le32(info + 32);
  if (width == 0 || height == 0 || infoWidth != width) return std::nullopt;
  // A negative height marks rows stored top first; both signs must match the head's height.
  if (infoHeight != height && infoHeight != -height) return std::nullopt;
  if (planes != 1 || compression != 0) return std::nullopt;
  // Depths 1, 4 and 8 index a palette; 24 holds colours directly and leaves the palette empty.
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return std::nullopt;

  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.bitCount = bitCount;
  picture.bottomUp = infoHeight > 0;
  if (bitCount <= 8) {
    const std::uint32_t maxColours = 1u << bitCount;
    const std::uint32_t colours = colorsUsed == 0 ? maxColours : colorsUsed;
    // Bounds the reserve and the loop: a 4-bit picture may name at most 16 colours, and 0 means
    // all 16.
    if (colours > maxColours) return std::nullopt;
    const std::size_t tableAt = kHeaderAt + headerSize;
    if (std::uint64_t{colours} * 4 > size - tableAt) return std::nullopt;
    picture.palette.reserve(colours);
    for (std::uint32_t i = 0; i < colours; ++i) {
      const std::uint8_t* q = record + tableAt + i * 4;  // blue, green, red, reserved
      // Stored bytes 10 20 30 (hex) become 0xFF302010; the reserved byte is ignored.
      picture.palette.push_back(0xFF000000u | std::uint32_t{q[2]} << 16 | std::uint32_t{q[1]} << 8 |
                                q[0]);
    }
  }
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, so 151 / 32 * 4 = 16 bytes.
  picture.stride = (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
  const std::uint64_t bitsAt = kHeaderAt + std::uint64_t{bitsOffset};
  // The offset is tested first so that size - bitsAt cannot wrap; 64-bit arithmetic holds the
  // largest product.
  if (bitsAt > size || std::uint64_t{picture.stride} * height > size - bitsAt) return std::nullopt;
  // Points into the caller's record, which must stay alive and unchanged as long as the Picture is
  // used.
  picture.bits = record + bitsAt;
  return picture;
}

// A width of 120 with 175 pixels per hundred units gives (140 - 120) / 2 = 10; below 150 the
// margin turns negative.
Point PictureMargins(Size picture, Size hundredUnits) {
  return {(picture.width * hundredUnits.width / 150 - picture.width) / 2,
          (picture.height * hundredUnits.height / 163 - picture.height) / 2};
}

}  // namespace qbx::stepview
