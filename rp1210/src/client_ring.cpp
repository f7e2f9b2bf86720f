/*
 * Moves length-prefixed messages through a circular byte buffer. Both writers rewind an empty
 * ring, check the room and only then copy, so a dropped message leaves nothing half written.
 * Whatever reaches or crosses the end goes through Put, and ReadSlow takes it out again through
 * Take.
 */
#include "client_ring.h"

#include <algorithm>
#include <cstring>

#include "qbx/platform/byte_order.h"

namespace qbx::rp1210 {

void ClientRing::Allocate(std::size_t size) {
  buffer_.assign(size, 0);
  read_ = write_ = 0;
}

// With 16 bytes, read_ 12 and write_ 4, the used bytes are 12..15 and 0..3, so 8 are free.
std::size_t ClientRing::Free() const {
  if (read_ == write_) return buffer_.size();
  if (write_ > read_) return buffer_.size() - (write_ - read_);
  return read_ - write_;
}

ClientRing::Offer ClientRing::Append(std::span<const std::uint8_t> head,
                                     const std::uint8_t* inserted,
                                     std::span<const std::uint8_t> rest) {
  const std::size_t length = head.size() + (inserted != nullptr ? 1 : 0) + rest.size();
  const bool wasEmpty = Empty();
  // An empty ring starts over at the front: fewer messages split at the end.
  if (wasEmpty) read_ = write_ = 0;
  if (!Fits(length)) return Offer::kDropped;
  // A message ending exactly at the end takes the slow path, where Put's modulo turns write_ into
  // 0; here write_ would be left outside the buffer.
  if (write_ + 2 + length < buffer_.size()) {
    // Short of the end, as most messages are: written in place, without the
    // piece-by-piece wrapping below.
    std::uint8_t* at = buffer_.data() + write_;
    plat::PutLe16(at, static_cast<std::uint16_t>(length));
    at += 2;
    if (!head.empty()) std::memcpy(at, head.data(), head.size());
    at += head.size();
    if (inserted != nullptr) *at++ = *inserted;
    if (!rest.empty()) std::memcpy(at, rest.data(), rest.size());
    write_ += 2 + length;
    return wasEmpty ? Offer::kIntoEmpty : Offer::kQueued;
  }
  std::uint8_t lengthBytes[2];
  plat::PutLe16(lengthBytes, static_cast<std::uint16_t>(length));
  Put(lengthBytes, 2);
  Put(head.data(), head.size());
  if (inserted != nullptr) Put(inserted, 1);
  Put(rest.data(), rest.size());
  return wasEmpty ? Offer::kIntoEmpty : Offer::kQueued;
}

ClientRing::Offer ClientRing::WriteEntries(std::span<const std::uint8_t> entries) {
  const bool wasEmpty = Empty();
  if (wasEmpty) read_ = write_ = 0;
  // When the whole block fits short of the end, each entry would have fitted
  // there after the ones before it.
  if (entries.empty() || Free() <= entries.size() || write_ + entries.size() >= buffer_.size()) {
    return Offer::kDropped;
  }
  std::memcpy(buffer_.data() + write_, entries.data(), entries.size());
  write_ += entries.size();
  return wasEmpty ? Offer::kIntoEmpty : Offer::kQueued;
}

int ClientRing::ReadSlow(std::uint8_t* out, int size) {
  std::uint8_t head[2];
  Take(head, 2);
  const int length = plat::Le16(head);
  if (size < length || (out == nullptr && length > 0)) {
    // The length bytes are already consumed; skipping the body puts read_ on the next message's
    // length.
    Skip(static_cast<std::size_t>(length));
    return -1;
  }
  Take(out, static_cast<std::size_t>(length));
  return length;
}

void ClientRing::Put(const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    // With 16 bytes and write_ 14, five bytes go as two at 14 and three at 0, leaving write_ at 3.
    const std::size_t chunk = std::min(n, buffer_.size() - write_);
    std::memcpy(buffer_.data() + write_, bytes, chunk);
    write_ = (write_ + chunk) % buffer_.size();
    bytes += chunk;
    n -= chunk;
  }
}

void ClientRing::Take(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const std::size_t chunk = std::min(n, buffer_.size() - read_);
    std::memcpy(out, buffer_.data() + read_, chunk);
    read_ = (read_ + chunk) % buffer_.size();
    out += chunk;
    n -= chunk;
  }
}

}  // namespace qbx::rp1210
