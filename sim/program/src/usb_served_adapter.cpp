#include "qbx/sim/usb_served_adapter.h"

#include <algorithm>
#include <utility>

#include "qbx/platform/usb_descriptors.h"
#include "qbx/sim/flashing_adapter.h"

namespace qbx::sim {

namespace {

// The PC's USB reset (ResetQBX mode 0): sent without an acknowledgement wait.
constexpr std::uint8_t kUsbResetCode = 0x60;

bool IsUsbReset(const std::vector<std::uint8_t>& frame) {
  return frame.size() >= 4 && frame[0] == kTypeAck && frame[3] == kUsbResetCode;
}

// What the adapter's IN endpoint holds for one transfer: frames due at one
// moment reach the host together, as from a real adapter.
constexpr std::size_t kInTransferBytes = 512;

// The firmware's jump to the loader.
constexpr std::uint8_t kGoToLoaderCode = 0x31;

bool IsGoToLoader(const std::vector<std::uint8_t>& frame) {
  return frame.size() >= 4 && frame[3] == kGoToLoaderCode;
}

}  // namespace

UsbServedAdapter::UsbServedAdapter(UsbAdapterOptions options)
    : options_(std::move(options)), loader_(options_.loader) {
  if (!options_.initialFlash.empty()) {
    const std::size_t n = std::min<std::size_t>(options_.initialFlash.size(), kLoaderFlashSize);
    loader_.SetFlash(0, {options_.initialFlash.data(), n});
  }
  engine_ = std::make_unique<AdapterEngine>(
      Framing::kUsb, [this](std::vector<std::uint8_t> frame) { ToPc(std::move(frame)); },
      options_.config);
  engine_->PackFrames(kInTransferBytes);
  plat::VirtualUsbDevice::Handlers handlers;
  handlers.onOut = [this](std::uint8_t endpoint, const std::uint8_t* data, std::size_t size) {
    return OnOut(endpoint, data, size);
  };
  handlers.onHost = [this](bool opened) { OnHost(opened); };
  device_ = std::make_unique<plat::VirtualUsbDevice>(
      options_.name,
      plat::MakeBulkDescriptorSet(kAdapterVendorId, options_.productId, kAdapterOutEndpoint,
                                  kAdapterInEndpoint),
      handlers);
  current_ = device_.get();
  if (options_.loaderProductId != 0 && options_.loaderProductId != options_.productId) {
    loaderDevice_ = std::make_unique<plat::VirtualUsbDevice>(
        options_.name,
        plat::MakeBulkDescriptorSet(kAdapterVendorId, options_.loaderProductId, kAdapterOutEndpoint,
                                    kAdapterInEndpoint),
        std::move(handlers));
  }
}

UsbServedAdapter::~UsbServedAdapter() {
  Stop();
}

bool UsbServedAdapter::Start(std::string& error) {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (started_) return true;
    started_ = true;
  }
  if (!AttachVehicle(*engine_, options_.vehicle, nodes_, error)) {
    error = options_.name + ": " + error;
    return false;
  }
  engine_->Start();
  if (options_.startInLoader) {
    engine_->FromPc(EncodePcFrame(Framing::kUsb, kTypeCommand, kGoToLoaderCode, {}));
    engine_->AwaitIdle();
    if (loaderDevice_) current_ = loaderDevice_.get();
  }
  if (!current_.load()->Attach()) {
    error = options_.name + ": the device cannot be attached at " + device_->SocketPath() +
            " (errno " + std::to_string(device_->Error()) + ")";
    return false;
  }
  return true;
}

void UsbServedAdapter::Stop() {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (!started_) return;
    started_ = false;
  }
  scheduler_.Clear();
  scheduler_.AwaitIdle();
  device_->Detach();
  if (loaderDevice_) loaderDevice_->Detach();
  engine_->Stop();
}

bool UsbServedAdapter::Attach() {
  silent_ = false;
  return current_.load()->Attach();
}

void UsbServedAdapter::Detach() {
  current_.load()->Detach();
}

void UsbServedAdapter::Reattach(plat::Millis ms) {
  scheduler_.After(0, [this] { Detach(); });
  scheduler_.After(ms, [this] { Attach(); });
}

bool UsbServedAdapter::IsAttached() const {
  return current_.load()->IsAttached();
}

bool UsbServedAdapter::IsOpen() const {
  return current_.load()->IsOpen();
}

void UsbServedAdapter::Silence() {
  silent_ = true;
  // A frame half taken in is lost with the adapter's wits.
  std::lock_guard<std::mutex> lk(m_);
  assembler_.Clear();
}

void UsbServedAdapter::PowerCycle() {
  {
    std::lock_guard<std::mutex> lk(m_);
    assembler_.Clear();
  }
  engine_->Reset();
}

int UsbServedAdapter::Resets() const {
  std::lock_guard<std::mutex> lk(m_);
  return resets_;
}

std::vector<std::vector<std::uint8_t>> UsbServedAdapter::OutLog() const {
  std::lock_guard<std::mutex> lk(m_);
  return {outLog_.begin(), outLog_.end()};
}

plat::VirtualOutReply UsbServedAdapter::OnOut(std::uint8_t, const std::uint8_t* data,
                                              std::size_t size) {
  std::vector<std::vector<std::uint8_t>> frames;
  if (engine_->InLoader()) return ToLoader(data, size);
  {
    std::lock_guard<std::mutex> lk(m_);
    outLog_.emplace_back(data, data + size);
    if (outLog_.size() > kOutLogSize) outLog_.pop_front();
    loaderKnowsVersion_ = false;
    // A dead adapter hears nothing, a USB reset included.
    if (silent_) return plat::VirtualOutReply::kAccept;
    // The driver sends one frame per transfer; frames are cut by their length
    // field all the same.
    frames = assembler_.Feed({data, size});
  }
  for (auto& frame : frames) {
    const bool reset = IsUsbReset(frame);
    const bool toLoader = IsGoToLoader(frame);
    engine_->FromPc(std::move(frame));
    if (toLoader) {
      engine_->AwaitIdle();
      if (engine_->InLoader()) HandOver(true);
      continue;
    }
    if (!reset) continue;
    {
      std::lock_guard<std::mutex> lk(m_);
      ++resets_;
    }
    // The device leaves the bus only after this transfer has completed, and
    // not from the device's own thread. Its return is no revival: a silence
    // set meanwhile stays.
    scheduler_.After(options_.resetDetachDelay, [this] { current_.load()->Detach(); });
    scheduler_.After(options_.resetDetachDelay + options_.resetAbsence,
                     [this] { current_.load()->Attach(); });
  }
  return plat::VirtualOutReply::kAccept;
}

void UsbServedAdapter::OnHost(bool opened) {
  if (opened) return;
  // A frame half received when the host let go is no frame.
  std::lock_guard<std::mutex> lk(m_);
  assembler_.Clear();
}

void UsbServedAdapter::ToPc(std::vector<std::uint8_t> frame) {
  if (silent_) return;
  // Dropped while no driver has the device open, as on a bus with no host.
  current_.load()->SendIn(kAdapterInEndpoint, frame.data(), frame.size(), options_.inSendTimeout);
}

plat::VirtualOutReply UsbServedAdapter::ToLoader(const std::uint8_t* data, std::size_t size) {
  if (silent_) return plat::VirtualOutReply::kAccept;
  bool knows = false;
  {
    std::lock_guard<std::mutex> lk(m_);
    assembler_.Clear();
    knows = loaderKnowsVersion_;
    loaderKnowsVersion_ = true;
  }
  if (!knows) {
    std::string version;
    engine_->UpdateConfig([&](AdapterConfig& c) { version = c.versionText; });
    loader_.SetFirmwareVersion(version);
  }
  // Each answer piece is one IN transfer, sent off the device's own thread.
  for (auto& piece : loader_.Feed({data, size})) {
    scheduler_.After(piece.delay, [this, bytes = std::move(piece.bytes)] {
      if (silent_) return;
      current_.load()->SendIn(kAdapterInEndpoint, bytes.data(), bytes.size(),
                              options_.inSendTimeout);
    });
  }
  if (loader_.TakeStartRequest()) {
    StartLoadedFirmware(loader_, *engine_);
    HandOver(false);
  }
  return plat::VirtualOutReply::kAccept;
}

void UsbServedAdapter::HandOver(bool toLoader) {
  plat::VirtualUsbDevice* next = toLoader && loaderDevice_ ? loaderDevice_.get() : device_.get();
  scheduler_.After(options_.resetDetachDelay, [this, next] {
    current_.load()->Detach();
    current_ = next;
  });
  scheduler_.After(options_.resetDetachDelay + options_.loaderAbsence,
                   [this] { current_.load()->Attach(); });
}

}  // namespace qbx::sim
