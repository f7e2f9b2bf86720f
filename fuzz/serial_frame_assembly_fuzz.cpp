// Serial byte streams from an adapter, cut into port reads of varying size,
// through the RTS/CTS reader's frame assembly and the DSR/DTR receive turn.
// Every frame either hands over must be whole and sum to 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qbx/platform/byte_order.h"
#include "qbx/serial/frame_assembly.h"

namespace {

using qbx::serial::Assembly;
using qbx::serial::ByteSource;
using qbx::serial::TurnFrame;

// Hands out the stream in reads whose sizes follow a small generator seeded by
// the input, so one input also fixes how the bytes trickle in.
class FuzzSource final : public ByteSource {
 public:
  FuzzSource(const std::uint8_t* data, std::size_t size, std::uint32_t seed)
      : data_(data), size_(size), state_(seed | 1u) {}
  std::size_t Read(std::uint8_t* buffer, std::size_t n) override {
    ++reads_;
    if (pos_ >= size_) return 0;
    state_ = state_ * 1103515245u + 12345u;
    std::size_t k = (state_ >> 16) % 64;
    // Now and then a read that brings nothing: the line was quiet.
    if (k == 0) return 0;
    k = k < n ? k : n;
    k = k < size_ - pos_ ? k : size_ - pos_;
    std::memcpy(buffer, data_ + pos_, k);
    pos_ += k;
    return k;
  }
  bool StopAsked() const override { return false; }
  bool Done() const { return pos_ >= size_; }
  std::size_t reads_ = 0;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint32_t state_;
};

void CheckFrame(const qbx::driver::FrameRecord& f) {
  if (f.count < 5 || f.count > qbx::serial::kMaxAdapterFrameBytes) std::abort();
  if (!qbx::serial::IsAdapterFrameType(f.frame[0])) std::abort();
  const std::size_t length = qbx::plat::Le16(f.frame + 1);
  if (length + 2 != f.count) std::abort();
  if (qbx::serial::ByteSum(f.frame, f.count) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t seed = qbx::plat::Le16(data);
  data += 2;
  size -= 2;
  static qbx::driver::FrameRecord record;

  {
    FuzzSource source(data, size, seed);
    qbx::serial::StreamFrameReader reader;
    // Each call reads at least one byte or reports a quiet line; a few quiet
    // calls in a row end the stream.
    for (int quiet = 0; quiet < 3 && source.reads_ < 100000;) {
      switch (reader.Next(source, record)) {
        case Assembly::kFrame:
          CheckFrame(record);
          quiet = 0;
          break;
        case Assembly::kDropped:
          if (record.count != 0) std::abort();
          quiet = 0;
          break;
        case Assembly::kNothing:
          if (!reader.HasBufferedBytes() && source.Done()) ++quiet;
          break;
        case Assembly::kStopped:
          std::abort();
      }
    }
  }
  {
    FuzzSource source(data, size, seed ^ 0x5A5Au);
    for (int turns = 0; turns < 64 && !source.Done(); ++turns) {
      if (ReadTurnFrame(source, record) == TurnFrame::kGood) CheckFrame(record);
    }
  }
  return 0;
}
