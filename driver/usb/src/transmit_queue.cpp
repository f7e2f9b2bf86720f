/*
 * Carries frames from sending threads to a writer in a fixed ring of slots, in the order pushed.
 * Push waits up to its limit for room and copies the frame in. The writer reads the Front slot in
 * place and calls Pop once it is done with it. Close refuses later pushes and ends waiting ones,
 * but leaves queued slots readable.
 */
#include "qbx/usb/transmit_queue.h"

#include <cstring>

namespace qbx::usb {

bool TransmitQueue::Push(const std::uint8_t* bytes, std::size_t size, plat::Millis wait) {
  if (size > driver::kFrameAreaSize) return false;
  std::unique_lock<std::mutex> lk(m_);
  plat::CurrentClock().WaitUntil(space_, lk, plat::DeadlineAfter(wait),
                                 [&] { return closed_ || count_ < kSlots; });
  if (closed_ || count_ == kSlots) return false;
  Slot& slot = slots_[(head_ + count_) % kSlots];
  std::memcpy(slot.bytes, bytes, size);
  slot.size = size;
  ++count_;
  return true;
}

// The pointer is used after the lock is gone. That holds because Push writes only behind the
// counted slots, so the front's bytes stay put until Pop, and a single thread may call Front and
// Pop.
const TransmitQueue::Slot* TransmitQueue::Front() {
  std::lock_guard<std::mutex> lk(m_);
  return count_ == 0 ? nullptr : &slots_[head_];
}

void TransmitQueue::Pop() {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (count_ == 0) return;
    head_ = (head_ + 1) % kSlots;
    --count_;
  }
  space_.notify_all();
}

void TransmitQueue::Close() {
  {
    std::lock_guard<std::mutex> lk(m_);
    closed_ = true;
  }
  space_.notify_all();
}

std::size_t TransmitQueue::Size() const {
  std::lock_guard<std::mutex> lk(m_);
  return count_;
}

}  // namespace qbx::usb
