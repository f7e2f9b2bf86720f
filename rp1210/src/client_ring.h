#pragma once
// A client's receive buffer: read messages queued as [2-byte length, least
// significant first][bytes], wrapping byte by byte at the end of the buffer.
// Read position equal to write position means empty, so one byte always stays
// free. Not locked: its owner holds the client's receive lock (the flush
// count excepted).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "qbx/platform/byte_order.h"
#include "qbx/platform/short_copy.h"

namespace qbx::rp1210 {

class ClientRing {
 public:
  enum class Offer { kIntoEmpty, kQueued, kDropped };

  // Throws std::bad_alloc.
  void Allocate(std::size_t size);
  std::size_t Size() const { return buffer_.size(); }
  bool Empty() const { return read_ == write_; }

  // Queues one message, or drops it when the free space is not larger than
  // its length plus the two length bytes.
  Offer Write(std::span<const std::uint8_t> message) { return Append(message, nullptr, {}); }
  Offer Write(std::span<const std::uint8_t> message, std::size_t at, std::uint8_t byte) {
    return Append(message.first(at), &byte, message.subspan(at));
  }
  // Whether a message of length bytes would be queued now.
  bool Fits(std::size_t length) const {
    return !buffer_.empty() && length <= 0xFFFF && Free() > length + 2;
  }
  // Takes the next message: its length, 0 when empty, or -1 when it is longer
  // than size (the message is then dropped). out may be null when size is 0.
  // Inline (forced: the compiler would call it) for a message short of the
  // end that fits, as most are.
  [[gnu::always_inline]] int Read(std::uint8_t* out, int size) {
    if (Empty()) return 0;
    if (read_ + 2 < buffer_.size() && out != nullptr) {
      // A message short of the end that fits: taken in place.
      const std::uint8_t* at = buffer_.data() + read_;
      const int length = plat::Le16(at);
      if (length <= size && read_ + 2 + static_cast<std::size_t>(length) < buffer_.size()) {
        // Most messages are a few bytes: copied in place, without a call.
        plat::CopyShort(out, at + 2, static_cast<std::size_t>(length));
        read_ += 2 + static_cast<std::size_t>(length);
        return length;
      }
    }
    return ReadSlow(out, size);
  }
  // Queues entries already in the ring's layout ([length][bytes] after one
  // another) in one copy, when all of them fit short of the end as each would
  // alone; else writes nothing and answers kDropped.
  Offer WriteEntries(std::span<const std::uint8_t> entries);
  // Empties the ring; messages offered before a flush go with it.
  void Flush() {
    read_ = write_ = 0;
    flushes_.fetch_add(1, std::memory_order_release);
  }
  // How often the ring was emptied so far; read without the lock by a
  // dispatcher that holds messages back for the end of its batch (a flush
  // between its offer and its commit discards them, as it would from the
  // ring). What its owner changed before a flush (the echo switch) is seen by
  // whoever reads the count it left.
  std::uint32_t Flushes() const { return flushes_.load(std::memory_order_acquire); }

 private:
  std::size_t Free() const;
  int ReadSlow(std::uint8_t* out, int size);
  Offer Append(std::span<const std::uint8_t> head, const std::uint8_t* inserted,
               std::span<const std::uint8_t> rest);
  void Put(const std::uint8_t* bytes, std::size_t n);
  void Take(std::uint8_t* out, std::size_t n);
  void Skip(std::size_t n) { read_ = (read_ + n) % buffer_.size(); }

  std::vector<std::uint8_t> buffer_;
  std::size_t read_ = 0;
  std::size_t write_ = 0;
  std::atomic<std::uint32_t> flushes_{0};
};

}  // namespace qbx::rp1210
