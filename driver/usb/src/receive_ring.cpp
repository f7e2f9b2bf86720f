#include "qbx/usb/receive_ring.h"

#include <algorithm>
#include <cstring>

#include "qbx/platform/byte_order.h"

namespace qbx::usb {

namespace {

constexpr std::size_t kMask = ReceiveRing::kSize - 1;
static_assert((ReceiveRing::kSize & kMask) == 0, "the ring's size is a power of two");

// Frames hold a type byte and a two-byte length field at least.
constexpr std::size_t kHeaderSize = 3;

}  // namespace

ReceiveRing::ReceiveRing() : bytes_(new std::uint8_t[kSize]) {}

std::size_t ReceiveRing::FreeBytes() const {
  const std::size_t w = write_.load(std::memory_order_relaxed);
  const std::size_t r = read_.load(std::memory_order_seq_cst);
  return kSize - ((w - r) & kMask) - 1;
}

ReceiveRing::Put ReceiveRing::TryAppend(const std::uint8_t* frame, std::size_t size) {
  // A frame's own length field must say its size, or the consumer would cut
  // the ring's bytes wrongly from then on.
  const bool sound = size >= kHeaderSize && std::size_t{plat::Le16(frame + 1)} + 2 == size;
  if (!sound || size >= kSize) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return Put::kMalformed;
  }
  if (size > FreeBytes()) return Put::kNoRoom;
  const std::size_t w = write_.load(std::memory_order_relaxed);
  const std::size_t first = std::min(size, kSize - w);
  std::memcpy(bytes_.get() + w, frame, first);
  std::memcpy(bytes_.get(), frame + first, size - first);
  write_.store((w + size) & kMask, std::memory_order_release);
  return Put::kAppended;
}

bool ReceiveRing::Append(const std::uint8_t* frame, std::size_t size,
                         const std::atomic<bool>& stop) {
  for (;;) {
    const Put put = TryAppend(frame, size);
    if (put != Put::kNoRoom) return put == Put::kAppended;
    waits_.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock<std::mutex> lk(m_);
    // Said before the second look at the read index, so a Take after that
    // look sees the flag and wakes this wait.
    producerWaits_.store(true, std::memory_order_seq_cst);
    room_.wait(lk, [&] { return size <= FreeBytes() || stop.load(); });
    producerWaits_.store(false, std::memory_order_relaxed);
    if (stop.load()) return false;
  }
}

void ReceiveRing::WakeProducer() {
  std::lock_guard<std::mutex> lk(m_);
  room_.notify_all();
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
  std::memcpy(out, bytes_.get() + r, first);
  std::memcpy(out + first, bytes_.get(), size - first);
  read_.store((r + size) & kMask, std::memory_order_seq_cst);
  if (producerWaits_.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> lk(m_);
    room_.notify_all();
  }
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
