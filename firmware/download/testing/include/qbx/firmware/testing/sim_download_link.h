#pragma once
// A DownloadLink straight onto a simulated adapter with both programs, in the
// test's own process and on the platform clock. Reads return what the
// adapter has due at once (the engine's own waits give it time); the status
// follows the USB links (a read that got nothing did not complete) or the
// serial link (nothing arriving is a completed read).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qbx/firmware/download_link.h"
#include "qbx/sim/flashing_adapter.h"

namespace qbx::firmware::testing {

enum class StatusRule { kUsb, kSerial };

class SimDownloadLink : public DownloadLink {
 public:
  SimDownloadLink(sim::FlashingAdapter& adapter, StatusRule rule)
      : adapter_(adapter), rule_(rule) {}

  int Open(std::int16_t port) override;
  void Close() override { open_ = false; }
  std::size_t Read(std::size_t count, std::uint8_t* buffer) override;
  std::size_t Write(const std::uint8_t* bytes, std::size_t count) override;
  int Status() override { return writeDone_ && readDone_ ? 0 : 1; }
  void PurgeReceive() override;
  void PurgeTransmit() override {}
  bool SetSpeed(int baud) override {
    baud_ = baud;
    return true;
  }
  bool FramesCarryChecksum() const override { return rule_ == StatusRule::kSerial; }

  // Test controls and observations.
  void SetOpenable(bool on) { openable_ = on; }
  int Opens() const { return opens_; }
  bool IsOpen() const { return open_; }
  // Every write the engine made, with whether the link was open for it.
  struct WriteRecord {
    std::string text;
    bool reached = false;
  };
  std::vector<WriteRecord> Writes() const {
    std::lock_guard lk(mutex_);
    return writes_;
  }
  int Baud() const { return baud_; }

 private:
  sim::FlashingAdapter& adapter_;
  StatusRule rule_;
  std::atomic<bool> open_{false};
  std::atomic<bool> openable_{true};
  std::atomic<int> opens_{0};
  bool writeDone_ = true;
  bool readDone_ = true;
  int baud_ = 0;
  mutable std::mutex mutex_;
  std::vector<WriteRecord> writes_;
};

}  // namespace qbx::firmware::testing
