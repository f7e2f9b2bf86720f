// Each input as an identification answer (searched with both pattern lists,
// then parsed) and as an identity text found at each image pattern, in both
// forms of the industrial flag.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qbx/firmware/firmware_image.h"
#include "qbx/firmware/loader_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qbx::firmware;
  const std::span<const std::uint8_t> bytes(data, size);
  for (const auto* patterns : {&kFirstIdentifyPatterns, &kRetryIdentifyPatterns}) {
    if (auto answer = FindIdentityAnswer(bytes, *patterns)) (void)ParseAdapterIdentity(*answer);
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ParseAdapterIdentity(text);
  for (const auto pattern : kImageIdentityPatterns) {
    for (bool industrial : {false, true}) {
      int code = 0;
      (void)ParseFileIdentity(text, pattern, industrial, code);
    }
  }
  return 0;
}
