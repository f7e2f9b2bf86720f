// The search of identification answers, apart from the exchanges so that it
// builds on its own (the fuzz target takes it alone).
#include <algorithm>

#include "qbx/firmware/loader_protocol.h"

namespace qbx::firmware {

const std::vector<std::string_view> kFirstIdentifyPatterns = {
    "Varnholt,,", "Marlow,,", "Tandem Flint,,", "Flash Tool,,", "Varnholt Vega,,"};
const std::vector<std::string_view> kRetryIdentifyPatterns = {"Varnholt,,", "Marlow,,", "Flint,,",
                                                              "Flash Tool,,", "Varnholt Vega,,"};

std::optional<std::string> FindIdentityAnswer(std::span<const std::uint8_t> received,
                                              const std::vector<std::string_view>& patterns) {
  // Searching from each start position up to the next zero byte finds, in the
  // first zero-free run holding any pattern, the first pattern of the list.
  const std::string_view all(reinterpret_cast<const char*>(received.data()), received.size());
  std::size_t runStart = 0;
  while (runStart < all.size()) {
    std::size_t runEnd = all.find('\0', runStart);
    if (runEnd == std::string_view::npos) runEnd = all.size();
    const std::string_view run = all.substr(runStart, runEnd - runStart);
    for (const auto pattern : patterns) {
      const std::size_t at = run.find(pattern);
      if (at != std::string_view::npos) {
        return std::string(run.substr(at, kIdentityAnswerMax));
      }
    }
    runStart = runEnd + 1;
  }
  return std::nullopt;
}

}  // namespace qbx::firmware
