/*
 * Hands the engine's bytes to the simulated adapter and back by direct calls, with no queue of its
 * own. No bytes pass until Open has succeeded, and each Read or Write leaves the flag that Status
 * answers from.
 */
#include "qbx/firmware/testing/sim_download_link.h"

#include <span>

namespace qbx::firmware::testing {

int SimDownloadLink::Open(std::int16_t /*port*/) {
  ++opens_;
  if (!openable_) return 1;
  // An open link refuses a second open, as the real ones do.
  if (open_) return rule_ == StatusRule::kUsb ? 7 : 2;
  open_ = true;
  return 0;
}

std::size_t SimDownloadLink::Read(std::size_t count, std::uint8_t* buffer) {
  if (!open_) {
    readDone_ = false;
    return 0;
  }
  const std::size_t n = adapter_.ToHost(buffer, count);
  readDone_ = n > 0 || rule_ == StatusRule::kSerial;
  return n;
}

std::size_t SimDownloadLink::Write(const std::uint8_t* bytes, std::size_t count) {
  {
    std::lock_guard lk(mutex_);
    // Recorded before the open check, so a write on a closed link is kept too, with reached false.
    if (writes_.size() < 100000) writes_.push_back({std::string(bytes, bytes + count), open_});
  }
  if (!open_) {
    writeDone_ = false;
    return 0;
  }
  adapter_.FromHost(std::span<const std::uint8_t>(bytes, count));
  writeDone_ = true;
  return count;
}

void SimDownloadLink::PurgeReceive() {
  if (rule_ == StatusRule::kSerial) adapter_.DiscardOutput();
}

}  // namespace qbx::firmware::testing
