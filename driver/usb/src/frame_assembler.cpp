#include "qbx/usb/frame_assembler.h"

#include <algorithm>

#include "qbx/platform/byte_order.h"

namespace qbx::usb {

namespace {
constexpr std::size_t kHeaderSize = 3;  // type and the two length bytes
}  // namespace

std::size_t FrameAssembler::Take(const std::uint8_t* data, std::size_t size) {
  std::size_t used = 0;
  while (used < size && !complete_) {
    if (held_ == 0) {
      while (used < size && !IsFrameStart(data[used])) {
        ++used;
        ++skipped_;
      }
      if (used == size) break;
    }
    if (held_ < kHeaderSize) {
      buffer_[held_++] = data[used++];
      if (held_ == kHeaderSize) CheckHeader();
      continue;
    }
    // expected_ never exceeds the buffer, so the copy stays inside it.
    const std::size_t n = std::min(expected_ - held_, size - used);
    std::memcpy(buffer_ + held_, data + used, n);
    held_ += n;
    used += n;
    if (held_ == expected_) complete_ = true;
  }
  return used;
}

void FrameAssembler::CheckHeader() {
  const std::uint16_t length = plat::Le16(buffer_ + 1);
  if (length >= kMinAdapterLength && length <= kMaxAdapterLength) {
    expected_ = std::size_t{length} + 2;
    return;
  }
  // No frame has this length: the type byte was not one. Look for the next
  // frame start among the two bytes after it.
  ++rejected_;
  std::size_t start = 1;
  while (start < held_ && !IsFrameStart(buffer_[start])) ++start;
  skipped_ += start;
  std::memmove(buffer_, buffer_ + start, held_ - start);
  held_ -= start;
  expected_ = 0;
}

void FrameAssembler::ReleaseFrame() {
  held_ = 0;
  expected_ = 0;
  complete_ = false;
}

void FrameAssembler::Reset() {
  ReleaseFrame();
}

}  // namespace qbx::usb
