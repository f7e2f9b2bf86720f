#pragma once
// The ring between a link's reader and its dispatcher: complete adapter frames
// back to back, a frame (and its length field) wrapping from the last index to
// the first. One producer (the reader) advances the write index and one
// consumer (the dispatcher) the read index; equal indices mean empty, and the
// write index never catches up with the read index, so one byte stays free.
//
// The ring holds about a second of a saturated bus (a mailbox frame is about 20
// bytes) and many maximum transfers. When it is full all the same (a callback
// that blocks the dispatcher) the reader waits for room instead of dropping:
// the adapter's own overflow rules then apply, as with a host that stops
// reading, and nothing is lost between the transport and the decoder.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qbx::usb {

class ReceiveRing {
 public:
  static constexpr std::size_t kSize = std::size_t{1} << 20;

  ReceiveRing();

  enum class Put { kAppended, kNoRoom, kMalformed };
  // Producer: appends a complete frame (type, length field, length - 1 bytes)
  // when it fits in the free space; a frame whose length field does not say
  // its size is refused and counted (it would cut every later frame wrongly).
  Put TryAppend(const std::uint8_t* frame, std::size_t size);
  // Producer: as TryAppend, waiting for room while the ring is full. False
  // when the frame is refused, or stop was set (then call WakeProducer).
  bool Append(const std::uint8_t* frame, std::size_t size, const std::atomic<bool>& stop);
  // Ends a producer's wait for room (after its stop flag was set).
  void WakeProducer();

  // Consumer: copies the oldest frame into out and answers its size; 0 when no
  // whole frame is there or it would not fit in capacity. Wakes a producer
  // that waits for room.
  std::size_t Take(std::uint8_t* out, std::size_t capacity);

  // Bytes in use (either side may look; exact only when both are idle).
  std::size_t Used() const;
  // Frames refused because their length field disagreed with their size.
  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // Times the producer had to wait for room.
  std::uint64_t Waits() const { return waits_.load(std::memory_order_relaxed); }

  // Where the next frame goes, for tests that need frames to straddle the end:
  // both indices set to `index` (only while neither side runs).
  void RestartAt(std::size_t index);

 private:
  std::size_t FreeBytes() const;

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::atomic<std::size_t> write_{0};
  std::atomic<std::size_t> read_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> waits_{0};
  // The producer's wait for room; the consumer takes the mutex only while
  // the producer says it waits.
  std::atomic<bool> producerWaits_{false};
  std::mutex m_;
  std::condition_variable room_;
};

}  // namespace qbx::usb
