#pragma once
// Frames handed to a link's writer: a bounded first-in first-out queue of
// fixed slots, so frames handed over by several threads at once are written in
// order, whole, and none replaces another. Producers copy in under the lock;
// the one consumer (the writer) reads the oldest slot in place, since producers
// only ever fill free slots.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "qbx/driver/driver_records.h"
#include "qbx/platform/clock.h"

namespace qbx::usb {

class TransmitQueue {
 public:
  static constexpr std::size_t kSlots = 16;

  struct Slot {
    std::size_t size = 0;
    std::uint8_t bytes[driver::kFrameAreaSize];
  };

  // Copies size bytes (at most kFrameAreaSize) in. Waits up to `wait` on the
  // platform clock for a free slot; false when none freed or the queue is
  // closed.
  bool Push(const std::uint8_t* bytes, std::size_t size, plat::Millis wait);
  // Consumer: the oldest frame, or null when the queue is empty. It stays
  // valid and in place until Pop.
  const Slot* Front();
  void Pop();
  // Refuses every later Push and wakes those waiting.
  void Close();
  std::size_t Size() const;

 private:
  mutable std::mutex m_;
  std::condition_variable space_;
  std::array<Slot, kSlots> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool closed_ = false;
};

}  // namespace qbx::usb
