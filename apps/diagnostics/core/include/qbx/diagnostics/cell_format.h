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
// Truncation toward zero, clamped to the 64-bit range (NaN gives 0).
std::int64_t TruncateToInt64(double value);

}  // namespace qbx::diagnostics
