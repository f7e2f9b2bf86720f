#pragma once
// A copy of the few bytes a bus message or a short adapter frame holds, made on
// the receive path for every message: without the call the library's copy costs,
// as two fixed-size pieces that may overlap. Longer copies go to the library.
// Header-only.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qbx::plat {

namespace detail {
template <std::size_t kPiece>
[[gnu::always_inline]] inline void CopyPieces(std::uint8_t* dst, const std::uint8_t* src,
                                              std::size_t n) {
  std::memcpy(dst, src, kPiece);
  std::memcpy(dst + n - kPiece, src + n - kPiece, kPiece);
}
}  // namespace detail

// As memcpy(dst, src, n): only bytes [0, n) are read and written; the areas must
// not overlap. Forced inline: left to itself the compiler calls it.
[[gnu::always_inline]] inline void CopyShort(std::uint8_t* dst, const std::uint8_t* src,
                                             std::size_t n) {
  if (n > 32) {
    std::memcpy(dst, src, n);
  } else if (n >= 16) {
    detail::CopyPieces<16>(dst, src, n);
  } else if (n >= 8) {
    detail::CopyPieces<8>(dst, src, n);
  } else if (n >= 4) {
    detail::CopyPieces<4>(dst, src, n);
  } else if (n >= 2) {
    detail::CopyPieces<2>(dst, src, n);
  } else if (n == 1) {
    dst[0] = src[0];
  }
}

}  // namespace qbx::plat
