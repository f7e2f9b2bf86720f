#pragma once
// The word and digit reading the vehicle file and the CAN log share: words
// are separated by spaces, tabs and carriage returns.
#include <string_view>
#include <vector>

namespace qbx::sim::text {

inline int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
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
