#include "qbx/serial/frame_assembly.h"

#include <algorithm>
#include <cstring>

#include "qbx/platform/byte_order.h"

namespace qbx::serial {

namespace {

std::uint16_t LengthOf(const std::uint8_t* header) {
  return plat::Le16(header + 1);
}

bool IsValidHeader(const std::uint8_t* header) {
  return IsAdapterFrameType(header[0]) && IsValidAdapterLength(LengthOf(header));
}

}  // namespace

std::uint8_t ByteSum(const std::uint8_t* bytes, std::size_t n) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return sum;
}

std::size_t StreamFrameReader::Pull(ByteSource& source, std::uint8_t* buffer, std::size_t n) {
  std::size_t got = 0;
  const std::size_t held = std::min(n, replayEnd_ - replayBegin_);
  if (held > 0) {
    std::memcpy(buffer, replay_.data() + replayBegin_, held);
    replayBegin_ += held;
    got = held;
    if (replayBegin_ == replayEnd_) replayBegin_ = replayEnd_ = 0;
  }
  // Bytes given back count as one read with those of the port that follow.
  if (got < n) got += source.Read(buffer + got, n - got);
  return got;
}

Assembly StreamFrameReader::Reject(const std::uint8_t* candidate, std::size_t n) {
  ++dropped_;
  inStep_ = false;
  const std::size_t kept = replayEnd_ - replayBegin_;
  // A candidate made of source bytes comes after every byte given back before
  // (those were read first), so the two fit: at most one frame less its type.
  std::size_t back = n > 0 ? n - 1 : 0;
  back = std::min(back, replay_.size() - kept);
  std::memmove(replay_.data() + back, replay_.data() + replayBegin_, kept);
  if (back > 0) std::memcpy(replay_.data(), candidate + 1, back);
  replayBegin_ = 0;
  replayEnd_ = back + kept;
  return Assembly::kDropped;
}

Assembly StreamFrameReader::Next(ByteSource& source, driver::FrameRecord& out) {
  out.count = 0;
  if (!inStep_ && headerHave_ == 0) {
    // Out of step: look for a frame type byte, a bounded number of bytes at a time.
    for (std::size_t scanned = 0;; ++scanned) {
      if (scanned >= kScanLimit) return Assembly::kNothing;
      if (source.StopAsked()) return Assembly::kStopped;
      std::uint8_t b = 0;
      if (Pull(source, &b, 1) == 0) return Assembly::kNothing;
      if (IsAdapterFrameType(b)) {
        header_[0] = b;
        headerHave_ = 1;
        break;
      }
      ++skipped_;
    }
  }
  if (headerHave_ < kHeaderBytes) {
    headerHave_ += Pull(source, header_.data() + headerHave_, kHeaderBytes - headerHave_);
    // The rest of a header may still be on its way: keep what came.
    if (headerHave_ < kHeaderBytes) return Assembly::kNothing;
  }
  headerHave_ = 0;
  if (!IsValidHeader(header_.data())) return Reject(header_.data(), kHeaderBytes);

  std::uint8_t* frame = out.frame;
  std::memcpy(frame, header_.data(), kHeaderBytes);
  const std::size_t remaining = LengthOf(header_.data()) - 1u;
  std::size_t got = 0;
  for (int read = 0; read < kBodyReads && got < remaining; ++read) {
    if (source.StopAsked()) return Assembly::kStopped;
    got += Pull(source, frame + kHeaderBytes + got, remaining - got);
  }
  const std::size_t n = kHeaderBytes + got;
  // A frame cut short is never decoded, even when its bytes happen to sum to 0.
  if (got < remaining || ByteSum(frame, n) != 0) return Reject(frame, n);
  out.count = static_cast<std::uint16_t>(n);
  inStep_ = true;
  return Assembly::kFrame;
}

TurnFrame ReadTurnFrame(ByteSource& source, driver::FrameRecord& out) {
  out.count = 0;
  std::uint8_t* frame = out.frame;
  if (source.Read(frame, kHeaderBytes) < kHeaderBytes) return TurnFrame::kNoHeader;
  if (!IsValidHeader(frame)) {
    // Let the adapter finish what it sends before the refusal.
    std::uint8_t piece[10];
    for (std::size_t drained = 0; drained < kMaxDrainBytes;) {
      if (source.StopAsked()) return TurnFrame::kStopped;
      const std::size_t k = source.Read(piece, sizeof piece);
      drained += k;
      if (k < sizeof piece) break;
    }
    return TurnFrame::kRefused;
  }
  const std::size_t remaining = LengthOf(frame) - 1u;
  std::size_t got = 0;
  for (int read = 0; read < 3 && got < remaining; ++read) {
    if (source.StopAsked()) return TurnFrame::kStopped;
    got += source.Read(frame + kHeaderBytes + got, remaining - got);
  }
  out.count = static_cast<std::uint16_t>(kHeaderBytes + got);
  if (got < remaining || ByteSum(frame, out.count) != 0) return TurnFrame::kBad;
  return TurnFrame::kGood;
}

}  // namespace qbx::serial
