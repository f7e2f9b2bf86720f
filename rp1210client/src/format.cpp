/*
 * Formats printf-style arguments into a std::string: one pass measures, the second writes, and the
 * first uses a copy because a va_list is consumed by use.
 */
#include "format.h"

#include <cstdarg>
#include <cstdio>

namespace qbx::rp1210client::detail {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(needed));
  }
  va_end(args);
  return out;
}

}  // namespace qbx::rp1210client::detail
