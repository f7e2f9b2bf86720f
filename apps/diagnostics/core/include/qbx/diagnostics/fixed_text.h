#pragma once
// A NUL-terminated text field of a fixed size, as the store's records keep
// them: every text is cut at the field size minus one.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace qbx::diagnostics {

template <std::size_t N>
struct FixedText {
  static_assert(N > 0);
  std::array<char, N> chars{};

  static constexpr std::size_t kMaxLength = N - 1;

  void Assign(std::string_view text) {
    const std::size_t n = std::min(text.size(), kMaxLength);
    std::memcpy(chars.data(), text.data(), n);
    std::fill(chars.begin() + static_cast<std::ptrdiff_t>(n), chars.end(), '\0');
  }
  void Clear() { chars.fill('\0'); }
  std::string_view View() const { return {chars.data(), ::strnlen(chars.data(), N)}; }
  std::string Str() const { return std::string(View()); }
  bool operator==(const FixedText&) const = default;
};

}  // namespace qbx::diagnostics
