/*
 * Turns numbers and byte pairs into the text of a cell: both number formatters write their digits
 * with std::to_chars and hand them to one padding helper, while rounding ends in the clamping
 * truncation, which keeps huge values inside 64 bits.
 */
#include "qbx/diagnostics/cell_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qbx::diagnostics {

namespace {

// Text of 12 or more characters gets no padding; testing the length first keeps the unsigned
// subtraction from wrapping around.
std::string PadTo12(const char* begin, const char* end) {
  const auto length = static_cast<std::size_t>(end - begin);
  std::string out(length < 12 ? 12 - length : 0, ' ');
  out.append(begin, length);
  return out;
}

}  // namespace

std::string FormatFixed3(double value) {
  // to_chars ignores LC_NUMERIC, unlike printf.
  char buf[400];
  // The longest finite double needs 314 characters here: a sign, 309 digits, the point and three
  // decimals.
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  if (result.ec != std::errc()) return PadTo12(buf, buf);
  return PadTo12(buf, result.ptr);
}

std::string FormatInt12(std::int64_t value) {
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  return PadTo12(buf, result.ptr);
}

std::string GearText(std::uint8_t first, std::uint8_t second) {
  const auto printable = [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; };
  if (printable(first) && printable(second)) {
    return {static_cast<char>(first), static_cast<char>(second)};
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X/0x%02X", first, second);
  return buf;
}

std::int64_t TruncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  // Converting a double outside the range is undefined: clamp first.
  if (t >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (t <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

std::int64_t RoundHalfAway64(double value) {
  if (std::isnan(value)) return 0;
  // The half is added away from zero and the rest cut off: 2.5 becomes 3.0 and gives 3, -2.5
  // becomes -3.0 and gives -3.
  return TruncateToInt64(value > 0 ? value + 0.5 : value - 0.5);
}

}  // namespace qbx::diagnostics
