// Arbitrary bytes as a PC byte stream and as single frames: the assembler must
// cut only whole frames, and every frame a decoder accepts must encode back to
// the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "qbx/sim/frames.h"

using qbx::sim::Framing;

namespace {

void CheckRoundTrip(Framing framing, std::span<const std::uint8_t> wire) {
  if (auto frame = qbx::sim::DecodePcFrame(framing, wire)) {
    const auto again = qbx::sim::EncodePcFrame(framing, frame->type, frame->code, frame->data);
    if (!std::equal(again.begin(), again.end(), wire.begin(), wire.end())) std::abort();
  }
  if (auto frame = qbx::sim::DecodeAdapterFrame(framing, wire)) {
    const auto again = qbx::sim::EncodeAdapterFrame(framing, frame->type, frame->code, frame->data);
    if (!std::equal(again.begin(), again.end(), wire.begin(), wire.end())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Framing framing = (data[0] & 1) ? Framing::kSerial : Framing::kUsb;
  const std::size_t chunk = 1 + data[1] % 64;  // how the line splits the stream
  const std::span<const std::uint8_t> stream(data + 2, size - 2);

  CheckRoundTrip(framing, stream);

  qbx::sim::PcFrameAssembler assembler(framing);
  std::size_t consumed = 0;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const auto piece = stream.subspan(at, std::min(chunk, stream.size() - at));
    for (const auto& frame : assembler.Feed(piece)) {
      if (qbx::sim::PcFrameWireSize(framing, frame) != frame.size()) std::abort();
      consumed += frame.size();
      CheckRoundTrip(framing, frame);
    }
  }
  if (consumed + assembler.SkippedBytes() > stream.size()) std::abort();
  return 0;
}
