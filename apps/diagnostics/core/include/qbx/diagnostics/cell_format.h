#pragma once
// Cell texts independent of the C locale: the program adopts the user's locale,
// and a decimal comma would corrupt cells, the truck report and the CSV log.
#include <cstdint>
#include <string>

namespace qbx::diagnostics {

// "%12.3f": fixed, three decimals, right-aligned in 12 (wider values are not cut).
std::string FormatFixed3(double value);
// "%12d".
std::string FormatInt12(std::int64_t value);
// Rounds half away from zero in 64 bits (values beyond the int range included).
std::int64_t RoundHalfAway64(double value);
// A gear (transmission range) pair: the two characters when both are printable
// (0x20-0x7E), else "0x%02X/0x%02X" of the bytes, so no control byte reaches a
// cell or the report.
std::string GearText(std::uint8_t first, std::uint8_t second);
// Truncation toward zero, clamped to the 64-bit range (NaN gives 0).
std::int64_t TruncateToInt64(double value);

}  // namespace qbx::diagnostics
