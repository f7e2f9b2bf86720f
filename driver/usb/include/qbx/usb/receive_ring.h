#pragma once
// The ring between a link's reader and its dispatcher: complete adapter frames
// back to back in 4096 bytes, a frame (and its length field) wrapping from the
// last index to the first. One producer (the reader) advances the write index
// and one consumer (the dispatcher) the read index; equal indices mean empty,
// and the write index never catches up with the read index, so one byte stays
// free.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qbx::usb {

class ReceiveRing {
 public:
  static constexpr std::size_t kSize = 4096;

  // Producer: appends a complete frame (type, length field, length - 1 bytes).
  // A frame that does not fit in the free space is dropped and counted: the
  // command waiting for it then ends with its time-out.
  bool Append(const std::uint8_t* frame, std::size_t size);

  // Consumer: copies the oldest frame into out and answers its size; 0 when no
  // whole frame is there or it would not fit in capacity.
  std::size_t Take(std::uint8_t* out, std::size_t capacity);

  // Bytes in use (either side may look; exact only when both are idle).
  std::size_t Used() const;
  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

  // Where the next frame goes, for tests that need frames to straddle the end:
  // both indices set to `index` (only while neither side runs).
  void RestartAt(std::size_t index);

 private:
  std::uint8_t bytes_[kSize]{};
  std::atomic<std::size_t> write_{0};
  std::atomic<std::size_t> read_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace qbx::usb
