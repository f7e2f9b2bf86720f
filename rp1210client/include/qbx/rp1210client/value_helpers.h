#pragma once
// Byte readers and writers for RP1210 messages, unit conversions and numeric
// helpers of the J1939 and J1587 decoders.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qbx::rp1210client {

// Readers take the whole message and a position in it. The value is "not
// available" (flag 1) when all its bytes are 0xFF, and also when it does not
// lie wholly inside the message: then nothing is read and the all-ones value of
// its width comes back. The flag may be null.
std::uint32_t ReadByte(std::span<const std::uint8_t> bytes, std::size_t offset,
                       bool* notAvailable = nullptr);
std::uint32_t ReadUInt16LE(std::span<const std::uint8_t> bytes, std::size_t offset,
                           bool* notAvailable = nullptr);
std::uint32_t ReadUInt24LE(std::span<const std::uint8_t> bytes, std::size_t offset,
                           bool* notAvailable = nullptr);
std::uint32_t ReadUInt32LE(std::span<const std::uint8_t> bytes, std::size_t offset,
                           bool* notAvailable = nullptr);
std::uint32_t ReadUInt32BE(std::span<const std::uint8_t> bytes, std::size_t offset,
                           bool* notAvailable = nullptr);

// Writers; false (nothing written) when the bytes do not fit.
bool WriteUInt24LE(std::uint32_t value, std::span<std::uint8_t> bytes);
bool WriteUInt32BE(std::uint32_t value, std::span<std::uint8_t> bytes);

// Unit conversions with the factors the decoders were written against (the
// distance factors differ from the speed factors on purpose).
constexpr double KphToMph(double x) {
  return x * 0.621371192238;
}
constexpr double MphToKph(double x) {
  return x * 1.609343999999;
}
constexpr double FahrenheitToCelsius(double x) {
  return (x - 32) * 0.555555555555555;
}
constexpr double CelsiusToFahrenheit(double x) {
  return x * 1.8 + 32;
}
constexpr double KpaToPsi(double x) {
  return x * 0.14503773773020923;
}
constexpr double PsiToKpa(double x) {
  return x * 6.894757293168361;
}
constexpr double KmToMiles(double x) {
  return x * 0.621371192237334;
}
constexpr double MilesToKm(double x) {
  return x * 1.61;
}
constexpr double GallonsToLiters(double x) {
  return x * 3.78541178;
}
constexpr double LitersToGallons(double x) {
  return x * 0.264172051242;
}
constexpr double KmPerLiterToMpg(double x) {
  return x * 2.352146;
}
constexpr double MpgToKmPerLiter(double x) {
  return x * 0.425144;
}

// The low 16 bits as a two's complement number.
constexpr std::int16_t ToSigned16(std::uint32_t raw) {
  const std::uint32_t low = raw & 0xFFFFu;
  return static_cast<std::int16_t>(low >= 0x8000u ? static_cast<std::int32_t>(low) - 0x10000
                                                  : static_cast<std::int32_t>(low));
}

// Rounds half away from zero (2.5 gives 3, -2.5 gives -3), clamped to the int
// range; NaN gives 0.
int RoundHalfAway(double x);

}  // namespace qbx::rp1210client
