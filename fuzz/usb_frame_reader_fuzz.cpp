// Feeds arbitrary bytes to the USB reader's frame assembly, cut into reads of
// sizes the input chooses, and every frame it completes through the receive
// ring, as the reader and the dispatcher do. Checks that the assembly never
// holds more than its buffer, that each frame is a frame (type byte, length
// field matching its size, within bounds), and that the ring gives back
// exactly the frames it took, in order; a full ring is drained first, as the
// reader waits for the dispatcher to make room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "qbx/platform/byte_order.h"
#include "qbx/usb/frame_assembler.h"
#include "qbx/usb/receive_ring.h"

namespace usb = qbx::usb;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  usb::FrameAssembler assembler;
  usb::ReceiveRing ring;
  std::deque<std::vector<std::uint8_t>> inRing;
  std::vector<std::uint8_t> out(usb::kAssemblyBufferSize);
  std::size_t at = 0;
  const auto takeOne = [&]() {
    const std::size_t got = ring.Take(out.data(), out.size());
    if (got == 0) return false;
    Check(!inRing.empty());
    Check(got == inRing.front().size());
    Check(std::memcmp(out.data(), inRing.front().data(), got) == 0);
    inRing.pop_front();
    return true;
  };
  while (at < size) {
    // A read of 1 to 512 bytes (the reader's size), its length from the input.
    const std::size_t want = 1 + (data[at++] * 2u) % 512u;
    const std::size_t n = want < size - at ? want : size - at;
    // Bit 0 of the read's first byte drains the ring afterwards.
    const bool drain = n > 0 && (data[at] & 1) != 0;
    assembler.Feed(data + at, n, [&](const std::uint8_t* frame, std::size_t frameSize) {
      Check(frameSize >= 4 && frameSize <= usb::kAssemblyBufferSize);
      Check(usb::IsFrameStart(frame[0]));
      Check(std::size_t{qbx::plat::Le16(frame + 1)} + 2 == frameSize);
      usb::ReceiveRing::Put put = ring.TryAppend(frame, frameSize);
      if (put == usb::ReceiveRing::Put::kNoRoom) {
        while (takeOne()) {
        }
        put = ring.TryAppend(frame, frameSize);
        Check(put != usb::ReceiveRing::Put::kNoRoom);
      }
      if (put == usb::ReceiveRing::Put::kAppended) inRing.emplace_back(frame, frame + frameSize);
    });
    Check(assembler.Held() <= usb::kAssemblyBufferSize);
    at += n;
    while (drain && takeOne()) {
    }
  }
  while (takeOne()) {
  }
  Check(inRing.empty());
  Check(ring.Used() == 0);
  return 0;
}
