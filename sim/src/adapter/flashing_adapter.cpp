/*
 * Joins the simulated engine and its flash loader behind one byte stream, as a host sees an
 * adapter. FromHost sends bytes to the loader while the engine is in its loader and otherwise as
 * frames to the engine; the answers of both go through Queue into one list, which ToHost empties
 * in order. When the loader is told to run, StartLoadedFirmware gives the engine the identity
 * found in the flash and resets it.
 */
#include "qbx/sim/flashing_adapter.h"

namespace qbx::sim {

void StartLoadedFirmware(const FlashLoader& loader, AdapterEngine& engine) {
  if (auto identity = loader.FirmwareIdentity()) {
    engine.UpdateConfig([&](AdapterConfig& c) {
      const auto buf = c.versionText.find(",BUF");
      // Everything from ",BUF" on is kept from the old text: identity "A" and text "B,BUF9" give
      // "A,BUF9".
      c.versionText = *identity + (buf == std::string::npos ? "" : c.versionText.substr(buf));
    });
  }
  engine.Reset();
}

FlashingAdapter::FlashingAdapter(Framing framing, AdapterConfig config, FlashLoaderOptions loader)
    : framing_(framing), loader_(std::move(loader)), assembler_(framing) {
  engine_ = std::make_unique<AdapterEngine>(
      framing,
      [this](std::vector<std::uint8_t> frame) {
        bool perRead;
        {
          std::lock_guard lk(mutex_);
          perRead = framePerRead_;
        }
        Queue(std::move(frame), 0, perRead);
      },
      std::move(config));
  engine_->Start();
}

FlashingAdapter::~FlashingAdapter() {
  // The engine's sink uses this object, so the engine stops before the members go.
  engine_->Stop();
}

void FlashingAdapter::SetFramePerRead(bool on) {
  std::lock_guard lk(mutex_);
  framePerRead_ = on;
}

void FlashingAdapter::Queue(std::vector<std::uint8_t> bytes, qbx::plat::Millis delay,
                            bool endsRead) {
  std::lock_guard lk(mutex_);
  out_.push_back(Piece{std::move(bytes), qbx::plat::Now() + delay, endsRead});
}

std::string FlashingAdapter::VersionText() const {
  std::string text;
  engine_->UpdateConfig([&](AdapterConfig& c) { text = c.versionText; });
  return text;
}

bool FlashingAdapter::InLoader() const {
  return engine_->InLoader();
}

void FlashingAdapter::FromHost(std::span<const std::uint8_t> bytes) {
  if (!engine_->InLoader()) {
    // Makes the next loader session fetch the version text again, since it may have changed by
    // then.
    loaderKnowsVersion_ = false;
    for (auto& frame : assembler_.Feed(bytes)) engine_->FromPc(std::move(frame));
    // Gives the engine time to queue the answers that are due now, so the host's next read can
    // find them.
    engine_->AwaitIdle();
    return;
  }
  // Half a frame from before the loader must not be joined to bytes that come after it.
  assembler_.Clear();
  if (!loaderKnowsVersion_) {
    loader_.SetFirmwareVersion(VersionText());
    loaderKnowsVersion_ = true;
  }
  for (auto& piece : loader_.Feed(bytes))
    Queue(std::move(piece.bytes), piece.delay, piece.endsRead);
  if (loader_.TakeStartRequest()) {
    StartLoadedFirmware(loader_, *engine_);
  }
}

std::size_t FlashingAdapter::ToHost(std::uint8_t* buffer, std::size_t count) {
  std::lock_guard lk(mutex_);
  const qbx::plat::Millis now = qbx::plat::Now();
  std::size_t n = 0;
  // Only the front piece is looked at, so one that is not yet due also holds back those behind it.
  while (n < count && !out_.empty() && out_.front().due <= now) {
    Piece& piece = out_.front();
    const std::size_t take = std::min(count - n, piece.bytes.size());
    std::copy_n(piece.bytes.begin(), take, buffer + n);
    n += take;
    piece.bytes.erase(piece.bytes.begin(), piece.bytes.begin() + static_cast<std::ptrdiff_t>(take));
    // The host's buffer is full; the rest of the piece stays in front for the next read.
    if (!piece.bytes.empty()) break;
    const bool ends = piece.endsRead;
    out_.pop_front();
    if (ends) break;
  }
  return n;
}

void FlashingAdapter::DiscardOutput() {
  std::lock_guard lk(mutex_);
  out_.clear();
}

}  // namespace qbx::sim
