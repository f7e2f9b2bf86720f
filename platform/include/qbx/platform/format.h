#pragma once
// printf into a std::string of the size the text needs, for the exact texts of
// messages, reports and logs. Header-only: a library that links nothing of the
// platform layer may use it too.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace qbx::plat {

[[gnu::format(printf, 1, 2)]] inline std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(needed));
  }
  va_end(args);
  return out;
}

}  // namespace qbx::plat
