#pragma once
// Hex digits of the loader's texts: written lower case, read in either case.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "qbx/platform/ascii.h"

namespace qbx::firmware::detail {

// The number of exactly `digits` hex digits at `text[at]`, or nothing.
inline std::optional<std::uint32_t> ParseHex(std::string_view text, std::size_t at,
                                             std::size_t digits) {
  if (at > text.size() || text.size() - at < digits) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int v = plat::HexDigit(text[at + i]);
    if (v < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(v);
  }
  return value;
}

inline std::string Hex(std::uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, value);
  return buf;
}

}  // namespace qbx::firmware::detail
