#pragma once
// Adapter frames out of a serial byte stream. A frame from the adapter is a
// 3-byte header (type 0x80 or 0xC0, 16-bit little-endian length) followed by
// length - 1 bytes: the code, the data and the checksum, all bytes summing to
// 0 modulo 256. Nothing here touches a port: the bytes come from a ByteSource,
// so the same code serves the reader threads, the tests and the fuzzer.
#include <array>
#include <cstddef>
#include <cstdint>

#include "qbx/driver/driver_records.h"

namespace qbx::serial {

inline constexpr std::size_t kHeaderBytes = 3;
// A frame without data has length 3 (code and checksum after the header); the
// readers take at most 2048 bytes after the header.
inline constexpr std::uint16_t kMinAdapterLength = 3;
inline constexpr std::uint16_t kMaxAdapterLength = 2049;
inline constexpr std::size_t kMaxAdapterFrameBytes = kMaxAdapterLength + 2;

inline constexpr bool IsAdapterFrameType(std::uint8_t b) {
  return b == 0x80 || b == 0xC0;
}
inline constexpr bool IsValidAdapterLength(std::uint16_t length) {
  return length >= kMinAdapterLength && length <= kMaxAdapterLength;
}

// Reply bytes of the DSR/DTR turn taking.
inline constexpr std::uint8_t kReplyAccepted = 0xC0;
inline constexpr std::uint8_t kReplyRefused = 0xD0;

// Bytes as a port read gives them.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes under the port's read time-outs; answers how many came
  // (fewer than n when the line went quiet first).
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t n) = 0;
  // True once the reading thread is asked to stop; looked at between reads.
  virtual bool StopAsked() const = 0;
};

enum class Assembly {
  kFrame,    // a good frame is in the record (count = its bytes)
  kNothing,  // no complete header came; header bytes that did are kept
  kDropped,  // a bad type, length or checksum, or a frame cut short: out of step
  kStopped,  // a stop request ended the reads
};

// The RTS/CTS reader's frame assembly. In step it reads 3-byte headers; after
// a bad frame it is out of step and scans single bytes (at most 50 per call)
// for a frame type byte. A rejected candidate's bytes after its type byte are
// looked at again, so a frame that follows garbage directly is still found.
// The remaining bytes of a frame are read in at most 5 reads.
class StreamFrameReader {
 public:
  static constexpr std::size_t kScanLimit = 50;
  static constexpr int kBodyReads = 5;

  Assembly Next(ByteSource& source, driver::FrameRecord& out);

  bool InStep() const { return inStep_; }
  // Bytes of a rejected candidate waiting to be scanned again: the caller
  // reads on before it waits for the line. (A partial header is kept too, but
  // its rest has to come from the line.)
  bool HasBufferedBytes() const { return replayBegin_ < replayEnd_; }
  std::uint64_t DroppedFrames() const { return dropped_; }
  std::uint64_t SkippedBytes() const { return skipped_; }

 private:
  std::size_t Pull(ByteSource& source, std::uint8_t* buffer, std::size_t n);
  // Out of step from here; the candidate's bytes after its first one are
  // scanned again.
  Assembly Reject(const std::uint8_t* candidate, std::size_t n);

  std::array<std::uint8_t, kHeaderBytes> header_{};
  std::size_t headerHave_ = 0;
  bool inStep_ = true;
  // Bytes taken from the source and given back, read before the source.
  std::array<std::uint8_t, kMaxAdapterFrameBytes> replay_{};
  std::size_t replayBegin_ = 0;
  std::size_t replayEnd_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t skipped_ = 0;
};

enum class TurnFrame {
  kNoHeader,  // fewer than 3 bytes came
  kRefused,   // a header no frame can have: its bytes were drained
  kBad,       // checksum not 0, or fewer bytes than the length announced
  kGood,      // the frame is in the record
  kStopped,
};

// The DSR/DTR receive turn's read of one adapter frame: the header, then the
// length - 1 bytes in at most 3 reads. A refused header is followed by a drain
// in pieces of 10 bytes until a piece comes short (at most kMaxDrainBytes).
TurnFrame ReadTurnFrame(ByteSource& source, driver::FrameRecord& out);
inline constexpr std::size_t kMaxDrainBytes = 4 * kMaxAdapterFrameBytes;

// The 8-bit sum of bytes.
std::uint8_t ByteSum(const std::uint8_t* bytes, std::size_t n);

}  // namespace qbx::serial
