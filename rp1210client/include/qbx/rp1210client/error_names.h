#pragma once
// The standard RP1210 error names and codes. One table serves the client's
// error report and the link test program's error lines.
#include <array>
#include <cstdint>

namespace qbx::rp1210client {

struct RP1210ErrorNameRow {
  const char* name;  // null in the end row
  std::int16_t code;
};

// Code of the row that ends the table.
inline constexpr std::int16_t kErrorNameTableEnd = 999;

// 57 rows in the standard's order, then the end row.
extern const std::array<RP1210ErrorNameRow, 58> RP1210ErrorNameTable;

// The name of a code, or nullptr when the table does not hold it.
const char* RP1210ErrorName(int code);

}  // namespace qbx::rp1210client
