/*
 * Moves a transfer in pieces of at most kPiece bytes through the derived class's InPiece and
 * OutPiece. Writes and long reads stop after kMaxFailedTries failed tries, counted over the whole
 * transfer; a read that fits one piece gets a single try.
 */
#include "qbx/links/piece_link.h"

#include <algorithm>

namespace qbx::links {

std::size_t PieceLink::Read(std::size_t count, std::uint8_t* buffer) {
  readDone_ = false;
  if (count > kPiece) {
    std::size_t held = 0;
    int failed = 0;
    while (held < count && failed < kMaxFailedTries) {
      std::size_t got = 0;
      if (!InPiece(buffer + held, std::min(count - held, kPiece), got) || got == 0) {
        ++failed;
        plat::Delay(10);
      }
      held += got;
      plat::Delay(10);
    }
    readDone_ = true;
    return held;
  }
  std::size_t got = 0;
  if (!InPiece(buffer, count, got)) return 0;
  plat::Delay(10);
  readDone_ = true;
  return got;
}

std::size_t PieceLink::Write(const std::uint8_t* bytes, std::size_t count) {
  writeDone_ = false;
  std::size_t written = 0;
  int failed = 0;
  while (written < count && failed < kMaxFailedTries) {
    const std::size_t piece = std::min(count - written, kPiece);
    const bool ok = OutPiece(bytes + written, piece);
    plat::Delay(10);
    if (ok) {
      written += piece;
    } else {
      // written has not moved, so the next round sends the same piece again.
      ++failed;
    }
  }
  if (written == count) writeDone_ = true;
  return written;
}

}  // namespace qbx::links
