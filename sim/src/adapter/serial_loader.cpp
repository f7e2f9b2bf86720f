// The serial adapter in its loader (plain bytes, CTS and DSR on, 9600 baud
// until the loader switches) and the industrial kind's text commands.
#include <string>
#include <utility>

#include "serial_adapter_impl.h"

namespace qbx::sim {

namespace plat = qbx::plat;

// Callers come here once the engine reports its loader. What the turn taking still held is
// dropped: queued frames, a half-received PC frame, a pending rate switch. The state must be idle
// because OnBytes discards bytes during kResetting before it looks at the loader.
void SerialAdapter::Impl::EnterLoader() {
  {
    std::lock_guard<std::mutex> lk(m_);
    outbox_.clear();
  }
  assembler_.Clear();
  recv_.clear();
  dtrRequest_ = rtsRise_ = false;
  pendingBaud_ = 0;
  state_ = TurnState::kIdle;
  std::string version;
  engine_->UpdateConfig([&](AdapterConfig& c) { version = c.versionText; });
  loader_.SetFirmwareVersion(version);
  loaderBaud_ = 9600;
  SetLineBaud(loaderBaud_);
  cable_->SetLines(true, true);
}

// Unlike SetAdapterBaud, this leaves the count of baud switches alone.
void SerialAdapter::Impl::SetLineBaud(std::uint32_t baud) {
  cable_->SetBaud(baud);
  std::lock_guard<std::mutex> lk(m_);
  stats_.baud = baud;
}

// The answers go out before the loader's rate is compared with the line's, so the answer to a rate
// change still leaves at the old rate.
void SerialAdapter::Impl::LoaderBytes(const std::vector<std::uint8_t>& bytes) {
  for (const AnswerPiece& piece : loader_.Feed(bytes)) {
    if (piece.delay > 0) plat::Delay(piece.delay);
    PaceOut(piece.bytes.size());
    cable_->Write(piece.bytes.data(), piece.bytes.size());
  }
  if (loader_.Baud() != static_cast<int>(loaderBaud_)) {
    loaderBaud_ = static_cast<std::uint32_t>(loader_.Baud());
    SetLineBaud(loaderBaud_);
  }
  if (!loader_.TakeStartRequest()) return;
  if (auto identity = loader_.FirmwareIdentity()) {
    // The new identity replaces the version text up to ",BUF" and the rest stays: "A,BUF1" with
    // identity "B" becomes "B,BUF1", and plain "A" becomes "B".
    engine_->UpdateConfig([&](AdapterConfig& c) {
      const auto buf = c.versionText.find(",BUF");
      c.versionText = *identity + (buf == std::string::npos ? "" : c.versionText.substr(buf));
    });
  }
  engine_->Reset();
  SetLineBaud(options_.openBaud);
  EnterIdle();
}

// A line may arrive over several calls. CR and LF each end one, so CR LF adds an empty line that
// matches no command; characters past 256 are dropped.
void SerialAdapter::Impl::IndustrialBytes(const std::vector<std::uint8_t>& bytes) {
  for (const std::uint8_t b : bytes) {
    if (b != '\r' && b != '\n') {
      if (industrialLine_.size() < 256) industrialLine_ += static_cast<char>(b);
      continue;
    }
    const std::string line = std::exchange(industrialLine_, {});
    if (line == "VR") {
      const std::string answer = std::string(kIndustrialIdentity) + "\r\n";
      PaceOut(answer.size());
      cable_->Write(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
    } else if (line == "FLASH") {
      engine_->FromPc(
          EncodePcFrame(Framing::kSerial, kTypeCommand, serial_detail::kGoToLoader, {}));
      // InLoader is asked only after the engine has gone idle, when it has dealt with the jump.
      engine_->AwaitIdle();
      if (engine_->InLoader()) EnterLoader();
      industrialLine_.clear();
      return;
    }
  }
}

}  // namespace qbx::sim
