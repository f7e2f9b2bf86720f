#pragma once
// What the two USB download links share: reads and writes in pieces of at
// most 2048 bytes with up to 10 failed tries, the read-done and write-done
// flags and the status they give. Each link supplies its own transfers.
#include <cstddef>
#include <cstdint>

#include "qbx/firmware/download_link.h"
#include "qbx/platform/clock.h"

namespace qbx::links {

class PieceLink : public firmware::DownloadLink {
 public:
  static constexpr std::size_t kPiece = 2048;
  static constexpr int kMaxFailedTries = 10;

  std::size_t Read(std::size_t count, std::uint8_t* buffer) override;
  std::size_t Write(const std::uint8_t* bytes, std::size_t count) override;
  // 0 only when the last write and the last read both completed; a read that
  // got nothing did not.
  int Status() override { return writeDone_ && readDone_ ? 0 : 1; }
  // Nothing to purge over USB.
  void PurgeReceive() override {}
  void PurgeTransmit() override {}

 protected:
  // One write of count bytes; true when all went out.
  virtual bool OutPiece(const std::uint8_t* data, std::size_t count) = 0;
  // One read of up to count bytes; true when it completed with bytes.
  virtual bool InPiece(std::uint8_t* data, std::size_t count, std::size_t& received) = 0;

 private:
  bool readDone_ = false;
  bool writeDone_ = false;
};

}  // namespace qbx::links
