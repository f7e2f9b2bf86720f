#pragma once
// printf-style formatting into a std::string, for the exact texts the programs
// and their recordings expect.
#include <string>

namespace qbx::rp1210client::detail {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qbx::rp1210client::detail
