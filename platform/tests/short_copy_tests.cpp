// The receive path's short copy: exactly bytes [0, n) of the source land at the
// destination, whatever piece sizes it takes (and past them, the library's
// copy), and nothing around them changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qbx/platform/short_copy.h"

namespace qbx::plat {
namespace {

TEST(ShortCopy, CopiesExactlyTheBytesAskedForAtEverySize) {
  constexpr std::size_t kMargin = 40;
  std::vector<std::uint8_t> src(80);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i + 1);
  for (std::size_t n = 0; n <= 72; ++n) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> dst(n + 2 * kMargin, 0xEE);
    CopyShort(dst.data() + kMargin, src.data(), n);
    std::vector<std::uint8_t> expected(n + 2 * kMargin, 0xEE);
    std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n),
              expected.begin() + kMargin);
    EXPECT_EQ(dst, expected);
  }
}

}  // namespace
}  // namespace qbx::plat
