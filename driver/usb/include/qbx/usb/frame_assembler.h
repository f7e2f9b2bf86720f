#pragma once
// Cuts adapter frames out of what the bulk IN pipe delivers. The adapter sends
// one frame per transfer, but the reader does not rely on it: a frame is cut by
// its length field (length + 2 bytes, no checksum), a frame may span several
// transfers and one transfer may carry several frames. Bytes that cannot start
// a frame, and headers whose length no frame can have, are skipped until the
// next frame type byte.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qbx::usb {

// The reader's assembly buffer: the longest adapter frame over USB.
inline constexpr std::size_t kAssemblyBufferSize = 4095;
// Length field bounds: the command code at least, and a frame that fits the
// assembly buffer at most.
inline constexpr std::uint16_t kMinAdapterLength = 2;
inline constexpr std::uint16_t kMaxAdapterLength = kAssemblyBufferSize - 2;

inline constexpr bool IsFrameStart(std::uint8_t b) {
  return b == 0x80 || b == 0xC0;
}

class FrameAssembler {
 public:
  // Takes bytes until a frame is complete or the input is used up; answers
  // the bytes taken. Once HasFrame() is true nothing more is taken until
  // ReleaseFrame().
  std::size_t Take(const std::uint8_t* data, std::size_t size);

  bool HasFrame() const { return complete_; }
  const std::uint8_t* FrameData() const { return buffer_; }
  std::size_t FrameSize() const { return complete_ ? expected_ : 0; }
  void ReleaseFrame();

  // Feeds a whole read, handing each completed frame (type byte first, its
  // bytes valid during the call) to onFrame(const std::uint8_t*, std::size_t).
  // A frame that lies whole in the read is handed where it lies; one joined
  // from several reads (or found after skipped bytes) from the assembler's own
  // buffer (Joined).
  template <typename OnFrame>
  void Feed(const std::uint8_t* data, std::size_t size, OnFrame&& onFrame) {
    while (size > 0) {
      if (held_ == 0) {
        if (const std::size_t whole = WholeFrameAt(data, size); whole > 0) {
          onFrame(data, whole);
          data += whole;
          size -= whole;
          continue;
        }
      }
      const std::size_t used = Take(data, size);
      data += used;
      size -= used;
      if (complete_) {
        onFrame(static_cast<const std::uint8_t*>(buffer_), expected_);
        ReleaseFrame();
      }
    }
  }

  // True when Feed handed this frame from the assembler's own buffer, whose
  // bytes the next Feed overwrites.
  bool Joined(const std::uint8_t* frame) const { return frame == buffer_; }

  // The size of a frame with a sound header that starts at data and ends
  // inside size, else 0. Such a frame neither skips nor rejects anything: while
  // nothing is held, Feed hands it where it lies.
  static std::size_t WholeFrameAt(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || !IsFrameStart(data[0])) return 0;
    const std::size_t length = data[1] | (std::size_t{data[2]} << 8);
    if (length < kMinAdapterLength || length > kMaxAdapterLength || length + 2 > size) return 0;
    return length + 2;
  }

  // Drops a frame in progress (the adapter was removed meanwhile).
  void Reset();

  // Bytes held for the frame in progress.
  std::size_t Held() const { return held_; }
  // Bytes skipped while looking for a frame start, and headers rejected for
  // their length.
  std::uint64_t SkippedBytes() const { return skipped_; }
  std::uint64_t RejectedHeaders() const { return rejected_; }

 private:
  // The first three bytes are held: accept the length or drop to the next
  // frame start among them.
  void CheckHeader();
  std::uint8_t buffer_[kAssemblyBufferSize];
  std::size_t held_ = 0;
  std::size_t expected_ = 0;  // length + 2, known once three bytes are held
  bool complete_ = false;
  std::uint64_t skipped_ = 0;
  std::uint64_t rejected_ = 0;
};

}  // namespace qbx::usb
