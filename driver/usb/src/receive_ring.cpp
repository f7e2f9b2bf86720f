#include "qbx/usb/receive_ring.h"

#include <algorithm>
#include <cstring>

namespace qbx::usb {

namespace {

constexpr std::size_t kMask = ReceiveRing::kSize - 1;
static_assert((ReceiveRing::kSize & kMask) == 0, "the ring's size is a power of two");

// Frames hold a type byte and a two-byte length field at least.
constexpr std::size_t kHeaderSize = 3;

}  // namespace

bool ReceiveRing::Append(const std::uint8_t* frame, std::size_t size) {
  const std::size_t w = write_.load(std::memory_order_relaxed);
  const std::size_t r = read_.load(std::memory_order_acquire);
  const std::size_t used = (w - r) & kMask;
  const std::size_t free = kSize - used - 1;
  // A frame's own length field must say its size, or the consumer would cut
  // the ring's bytes wrongly from then on.
  const bool sound = size >= kHeaderSize && std::size_t{frame[1]} + (frame[2] << 8) + 2 == size;
  if (!sound || size > free) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  const std::size_t first = std::min(size, kSize - w);
  std::memcpy(bytes_ + w, frame, first);
  std::memcpy(bytes_, frame + first, size - first);
  write_.store((w + size) & kMask, std::memory_order_release);
  return true;
}

std::size_t ReceiveRing::Take(std::uint8_t* out, std::size_t capacity) {
  const std::size_t r = read_.load(std::memory_order_relaxed);
  const std::size_t w = write_.load(std::memory_order_acquire);
  const std::size_t used = (w - r) & kMask;
  if (used < kHeaderSize) return 0;
  const std::size_t length = bytes_[(r + 1) & kMask] | (bytes_[(r + 2) & kMask] << 8);
  const std::size_t size = length + 2;
  // Only whole frames are appended, so a frame that is not wholly there (or
  // too long for the caller) means nothing to take now.
  if (size > used || size > capacity || size < kHeaderSize) return 0;
  const std::size_t first = std::min(size, kSize - r);
  std::memcpy(out, bytes_ + r, first);
  std::memcpy(out + first, bytes_, size - first);
  read_.store((r + size) & kMask, std::memory_order_release);
  return size;
}

std::size_t ReceiveRing::Used() const {
  return (write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire)) & kMask;
}

void ReceiveRing::RestartAt(std::size_t index) {
  write_.store(index & kMask);
  read_.store(index & kMask);
}

}  // namespace qbx::usb
