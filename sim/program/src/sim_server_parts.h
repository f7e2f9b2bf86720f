#pragma once
// What the control server's files share: the words of a line, the numbers in
// them, and a command as its verbs see it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qbx/sim/sim_server.h"

namespace qbx::sim {

namespace server_detail {

// The blank-separated words of a control line.
std::vector<std::string> Words(std::string_view line);
// A decimal or 0x-prefixed number within [0, max].
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value);
// Two hex digits.
bool ParseHexByte(const std::string& text, std::uint8_t& value);
// Bytes as lower-case hex digits, no separators.
std::string Hex(const std::vector<std::uint8_t>& bytes);

}  // namespace server_detail

// A control command: its words and, for the verbs that name one, its adapter.
struct SimServer::Command {
  std::string_view line;
  std::vector<std::string> words;
  ServedAdapter* adapter = nullptr;

  // Word i as a number within [0, max].
  bool Number(std::size_t i, unsigned long max, unsigned long& value) const {
    return i < words.size() && server_detail::ParseNumber(words[i], max, value);
  }
};

}  // namespace qbx::sim
