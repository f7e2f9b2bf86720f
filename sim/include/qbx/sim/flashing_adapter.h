#pragma once
// An adapter with both of its programs: the firmware (AdapterEngine) and the
// loader (FlashLoader). Host bytes go to the firmware's frame assembly while
// it runs and to the loader once the firmware jumped there (0x31). A "!" that
// starts the firmware resets the engine, whose version text becomes the
// identity found in the new flash (its ",BUF<n>" kept), so a link opened
// afterwards sees the new version.
//
// What the adapter sends waits in one queue; ToHost takes what is due by the
// platform clock's present time and stops after a piece that ends a read.
// Transports (the in-process download link, virtual USB, virtual serial)
// serve it.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "qbx/sim/adapter_engine.h"
#include "qbx/sim/flash_loader.h"
#include "qbx/sim/frames.h"

namespace qbx::sim {

// The loader's "!" took effect: the engine restarts as the firmware in the
// flash, its version text the identity found there with the ",BUF<n>" kept.
void StartLoadedFirmware(const FlashLoader& loader, AdapterEngine& engine);

class FlashingAdapter {
 public:
  FlashingAdapter(Framing framing, AdapterConfig config = {}, FlashLoaderOptions loader = {});
  ~FlashingAdapter();
  FlashingAdapter(const FlashingAdapter&) = delete;
  FlashingAdapter& operator=(const FlashingAdapter&) = delete;

  // True: each firmware frame comes in a read of its own; false: frames that
  // are due arrive together.
  void SetFramePerRead(bool on);

  // Bytes from the host. Firmware frames are answered before this returns.
  void FromHost(std::span<const std::uint8_t> bytes);
  // Up to `count` bytes that are due; 0 when none are.
  std::size_t ToHost(std::uint8_t* buffer, std::size_t count);
  // Drops whatever waits for the host.
  void DiscardOutput();

  bool InLoader() const;
  AdapterEngine& Engine() { return *engine_; }
  FlashLoader& Loader() { return loader_; }
  const FlashLoader& Loader() const { return loader_; }
  std::string VersionText() const;

 private:
  struct Piece {
    std::vector<std::uint8_t> bytes;
    qbx::plat::Millis due = 0;
    bool endsRead = false;
  };
  void Queue(std::vector<std::uint8_t> bytes, qbx::plat::Millis delay, bool endsRead);

  Framing framing_;
  FlashLoader loader_;
  PcFrameAssembler assembler_;
  mutable std::mutex mutex_;  // guards out_ and framePerRead_
  std::deque<Piece> out_;
  bool framePerRead_ = false;
  bool loaderKnowsVersion_ = false;
  std::unique_ptr<AdapterEngine> engine_;
};

}  // namespace qbx::sim
