#pragma once
// The word and digit reading the vehicle file and the CAN log share: words
// are separated by spaces, tabs and carriage returns.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qbx/platform/ascii.h"

namespace qbx::sim::text {

using qbx::plat::HexDigit;

// A byte as exactly two hexadecimal digits.
inline std::optional<std::uint8_t> HexByte(std::string_view text) {
  if (text.size() != 2) return std::nullopt;
  const int high = HexDigit(text[0]);
  const int low = HexDigit(text[1]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

inline bool IsBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\r';
}

inline std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

}  // namespace qbx::sim::text
