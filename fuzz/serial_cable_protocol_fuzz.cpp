// Arbitrary bytes as a virtual serial cable's stream, cut into pieces as the
// socket may deliver them: the decoder must take only whole messages, each of
// which encodes back to exactly the bytes it came from, and once it fails it
// must stay failed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "serial_cable_protocol.h"

using qbx::plat::cable::Decoder;
using qbx::plat::cable::Encode;
using qbx::plat::cable::Message;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = 1 + data[0] % 97;
  const std::uint8_t* stream = data + 1;
  const std::size_t length = size - 1;

  Decoder decoder;
  std::size_t consumed = 0;
  bool failed = false;
  for (std::size_t at = 0; at < length; at += chunk) {
    decoder.Feed(stream + at, std::min(chunk, length - at));
    Message m;
    for (;;) {
      const Decoder::Result r = decoder.Pop(m);
      if (r == Decoder::Result::kNeedMore) break;
      if (r == Decoder::Result::kError) {
        failed = true;
        break;
      }
      if (failed) std::abort();  // a message after a failure
      std::vector<std::uint8_t> again;
      if (!Encode(m, again)) std::abort();
      if (consumed + again.size() > length ||
          !std::equal(again.begin(), again.end(), stream + consumed)) {
        std::abort();
      }
      consumed += again.size();
    }
    if (failed) break;
  }
  if (!failed && consumed + decoder.Buffered() != length) std::abort();
  if (failed) {
    Message m;
    if (decoder.Pop(m) != Decoder::Result::kError || !decoder.Failed()) std::abort();
  }
  return 0;
}
