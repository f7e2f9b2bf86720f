#pragma once
// Reading and writing 16- and 32-bit values in a given byte order, whatever the
// host's: frames, records and file formats fix their own. Header-only.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qbx::plat {

constexpr std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
constexpr std::uint16_t Be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
constexpr std::uint32_t Be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Written in place at p.
constexpr void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, static_cast<std::uint16_t>(v));
  PutLe16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
constexpr void PutBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
constexpr void PutBe32(std::uint8_t* p, std::uint32_t v) {
  PutBe16(p, static_cast<std::uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<std::uint16_t>(v));
}

namespace detail {
// Room for n more bytes at the end of out.
inline std::uint8_t* Grow(std::vector<std::uint8_t>& out, std::size_t n) {
  out.resize(out.size() + n);
  return out.data() + out.size() - n;
}
}  // namespace detail

// Appended to out.
inline void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  PutLe16(detail::Grow(out, 2), v);
}
inline void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutLe32(detail::Grow(out, 4), v);
}
inline void PutBe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  PutBe16(detail::Grow(out, 2), v);
}
inline void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutBe32(detail::Grow(out, 4), v);
}

}  // namespace qbx::plat
