/*
 * Reads unsigned integers of one to four bytes out of message data, writes two such forms back,
 * and rounds doubles to int. The public readers share ReadValue, which answers both a field
 * outside the data and a field of all ones with the all-ones value and the "not available" flag.
 * The writers check the size first, so on false the span is unchanged.
 */
#include "qbx/rp1210client/value_helpers.h"

#include <cmath>
#include <limits>

namespace qbx::rp1210client {

namespace {

// width bytes from offset, least significant first (or most significant first
// when bigEndian). Outside the message: not available, nothing read.
std::uint32_t ReadValue(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width,
                        bool bigEndian, bool* notAvailable) {
  // Shifting a 32-bit value by 32 is undefined, so width 4 needs its own case; width 2 gives
  // 0xFFFF.
  const std::uint32_t allOnes = width >= 4 ? 0xFFFFFFFFu : ((std::uint32_t{1} << (8 * width)) - 1);
  // The offset is tested first so that the subtraction cannot wrap below zero.
  if (offset > bytes.size() || bytes.size() - offset < width) {
    if (notAvailable != nullptr) *notAvailable = true;
    return allOnes;
  }
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // Little-endian reading starts at the last byte: CA FE 00 gives 0x00FECA.
    const std::size_t at = bigEndian ? offset + i : offset + width - 1 - i;
    value = (value << 8) | bytes[at];
  }
  if (notAvailable != nullptr) *notAvailable = value == allOnes;
  return value;
}

}  // namespace

std::uint32_t ReadByte(std::span<const std::uint8_t> bytes, std::size_t offset,
                       bool* notAvailable) {
  return ReadValue(bytes, offset, 1, false, notAvailable);
}

std::uint32_t ReadUInt16LE(std::span<const std::uint8_t> bytes, std::size_t offset,
                           bool* notAvailable) {
  return ReadValue(bytes, offset, 2, false, notAvailable);
}

std::uint32_t ReadUInt24LE(std::span<const std::uint8_t> bytes, std::size_t offset,
                           bool* notAvailable) {
  return ReadValue(bytes, offset, 3, false, notAvailable);
}

std::uint32_t ReadUInt32LE(std::span<const std::uint8_t> bytes, std::size_t offset,
                           bool* notAvailable) {
  return ReadValue(bytes, offset, 4, false, notAvailable);
}

std::uint32_t ReadUInt32BE(std::span<const std::uint8_t> bytes, std::size_t offset,
                           bool* notAvailable) {
  return ReadValue(bytes, offset, 4, true, notAvailable);
}

bool WriteUInt24LE(std::uint32_t value, std::span<std::uint8_t> bytes) {
  if (bytes.size() < 3) return false;
  // Bits 24 to 31 of value are dropped silently.
  for (std::size_t i = 0; i < 3; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}

bool WriteUInt32BE(std::uint32_t value, std::span<std::uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  return true;
}

int RoundHalfAway(double x) {
  // NaN fails every comparison below and would reach the cast.
  if (std::isnan(x)) return 0;
  // Adding the half away from zero turns 2.5 into 3 and -2.5 into -3.
  const double rounded = x > 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
  // Converting a double outside the int range is undefined: clamp first.
  if (rounded >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(rounded);
}

}  // namespace qbx::rp1210client
