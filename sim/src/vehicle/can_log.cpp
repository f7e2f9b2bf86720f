/*
 * Turns the text of a candump log into frames, accepting both the compact log lines and the column
 * output. ParseCanLog cuts the text into lines, LineFrame picks the form, and the helpers return
 * nullopt for text they do not accept, which rejects the whole line. Times come out in
 * microseconds counted from the first accepted frame and never run backwards.
 */
#include "qbx/sim/can_log.h"

#include <optional>

#include "text_words.h"

namespace qbx::sim {

namespace {

using text::HexByte;
using text::HexDigit;
using text::Words;

constexpr std::size_t kIdDigits = 8;  // candump writes 29-bit identifiers so
constexpr std::uint32_t kMaxId = 0x1FFFFFFF;
// Twelve digits of seconds times 1000000 stay below 10^18, which fits in int64_t.
constexpr std::size_t kMaxSecondDigits = 12;
constexpr std::size_t kMaxFractionDigits = 6;

// "(seconds[.fraction])" in microseconds.
std::optional<std::int64_t> Time(std::string_view word) {
  if (word.size() < 3 || word.front() != '(' || word.back() != ')') return std::nullopt;
  word = word.substr(1, word.size() - 2);
  const std::size_t dot = word.find('.');
  const std::string_view whole = word.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : word.substr(dot + 1);
  if (whole.empty() || whole.size() > kMaxSecondDigits) return std::nullopt;
  if (dot != std::string_view::npos && (fraction.empty() || fraction.size() > kMaxFractionDigits)) {
    return std::nullopt;
  }
  std::int64_t us = 0;
  for (char ch : whole) {
    if (ch < '0' || ch > '9') return std::nullopt;
    us = us * 10 + (ch - '0');
  }
  std::int64_t part = 0;
  // Short fractions are filled up with zeros: .5 becomes 500000, so (12.5) gives 12500000.
  for (std::size_t i = 0; i < kMaxFractionDigits; ++i) {
    const char ch = i < fraction.size() ? fraction[i] : '0';
    if (ch < '0' || ch > '9') return std::nullopt;
    part = part * 10 + (ch - '0');
  }
  return us * 1000000 + part;
}

std::optional<std::uint32_t> Identifier(std::string_view text) {
  // candump writes 11-bit identifiers with three digits, so those lines are refused here.
  if (text.size() != kIdDigits) return std::nullopt;
  std::uint32_t id = 0;
  for (char ch : text) {
    const int digit = HexDigit(ch);
    if (digit < 0) return std::nullopt;
    id = id << 4 | static_cast<std::uint32_t>(digit);
  }
  // Above 29 bits stand candump's error-frame and flag bits.
  if (id > kMaxId) return std::nullopt;
  return id;
}

// candump -l: "ID#DATA", the data as hexadecimal digits without blanks.
std::optional<CanLogFrame> LogFormFrame(std::string_view word) {
  const std::size_t hash = word.find('#');
  const auto id = Identifier(word.substr(0, hash));
  if (!id) return std::nullopt;
  const std::string_view hex = word.substr(hash + 1);
  if (hex.size() % 2 != 0 || hex.size() > 16) return std::nullopt;  // '#' of CAN FD, 'R', …
  CanLogFrame frame;
  frame.id = *id;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto b = HexByte(hex.substr(i, 2));
    if (!b) return std::nullopt;
    frame.data[frame.length++] = *b;
  }
  return frame;
}

// candump's text output: "ID [n] b1 b2 …"; what follows the n bytes (an
// ASCII column) is not read.
std::optional<CanLogFrame> TextFormFrame(const std::vector<std::string_view>& words) {
  // The words are time, interface, identifier and [n], so the data starts at word 4.
  if (words.size() < 4) return std::nullopt;
  const auto id = Identifier(words[2]);
  const std::string_view count = words[3];
  if (!id || count.size() < 3 || count.size() > 4 || count.front() != '[' || count.back() != ']') {
    return std::nullopt;
  }
  unsigned n = 0;
  for (char ch : count.substr(1, count.size() - 2)) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(ch - '0');
  }
  // The brackets hold one or two digits, so n can be as high as 99 before this test, which also
  // keeps the loop below inside words.
  if (n > 8 || words.size() < 4 + n) return std::nullopt;
  CanLogFrame frame;
  frame.id = *id;
  for (unsigned i = 0; i < n; ++i) {
    const auto b = HexByte(words[4 + i]);
    if (!b) return std::nullopt;  // "remote request" and the like
    frame.data[frame.length++] = *b;
  }
  return frame;
}

std::optional<CanLogFrame> LineFrame(std::string_view line) {
  const auto words = Words(line);
  if (words.size() < 3) return std::nullopt;
  const auto time = Time(words[0]);
  if (!time) return std::nullopt;
  // A '#' in the third word marks the compact form.
  auto frame =
      words[2].find('#') != std::string_view::npos ? LogFormFrame(words[2]) : TextFormFrame(words);
  if (frame) frame->timeUs = *time;
  return frame;
}

}  // namespace

CanLog ParseCanLog(std::string_view text) {
  CanLog log;
  std::size_t at = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    // Without a final newline, end is the size of the text and at passes it, which ends the loop.
    at = end + 1;
    std::optional<CanLogFrame> frame = LineFrame(line);
    if (!frame) {
      // Blank lines are not counted as skipped.
      if (!Words(line).empty()) ++log.skippedLines;
      continue;
    }
    if (log.frames.empty()) {
      first = last = frame->timeUs;
    } else if (frame->timeUs < last) {
      // A time that steps back is raised to the one before. first and last stay on the log's own
      // clock and the shift comes afterwards: 5.0 s, 5.2 s and 5.1 s give 0, 200000 and 200000.
      frame->timeUs = last;
    }
    last = frame->timeUs;
    frame->timeUs -= first;
    log.frames.push_back(*frame);
  }
  return log;
}

}  // namespace qbx::sim
