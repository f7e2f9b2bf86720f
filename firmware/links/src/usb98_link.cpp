/*
 * Opens the adapters present at the time, keeps them under a named mutex and moves pieces over the
 * one opened last. Open goes through InitUsb and OpenDevice; after that PieceLink's Read and Write
 * arrive at In and Out, which pick their pipe by index through CurrentPipe. CloseDevices undoes it
 * all and gives the mutex back.
 */
#include "qbx/links/usb98_link.h"

#include "qbx/platform/usb_descriptors.h"

namespace qbx::links {

namespace {

constexpr plat::Millis kControlTimeout = 1000;

bool IsAdapter(const plat::UsbDeviceInfo& info) {
  // Only the adapter family: a foreign device must never get loader commands.
  return info.vendorId == 0x0525 && info.productId >= 0xA490 && info.productId <= 0xA498;
}

}  // namespace

Usb98DownloadLink::~Usb98DownloadLink() {
  if (open_) {
    open_ = false;
    CloseDevices();
  }
}

int Usb98DownloadLink::Open(std::int16_t /*port*/) {
  if (open_) return 7;
  if (!InitUsb()) return 1;
  plat::Delay(25);
  open_ = true;
  return 0;
}

void Usb98DownloadLink::Close() {
  open_ = false;
  // The pause comes while the pipes are still open; the destructor skips it.
  plat::Delay(250);
  CloseDevices();
}

// Pipes go before their device, and the mutex goes last, so nobody waiting for it gets in while a
// device is still open.
void Usb98DownloadLink::CloseDevices() {
  for (auto& d : devices_) {
    d.pipes.clear();
    d.device.reset();
  }
  devices_.clear();
  mutex_.reset();
}

bool Usb98DownloadLink::InitUsb() {
  auto mutex = std::make_unique<plat::NamedMutex>("Global\\USBQBX");
  if (mutex->Acquire(20) != plat::NamedMutexWait::kAcquired) return false;
  mutex_ = std::move(mutex);
  devices_.clear();
  plat::UsbHost host(backend_);
  for (const auto& info : host.Enumerate()) {
    if (devices_.size() >= kMaxDevices) break;
    // An adapter that fails to open is passed over and does not count towards kMaxDevices; InitUsb
    // fails only when none is left.
    if (IsAdapter(info)) OpenDevice(host, info);
  }
  if (devices_.empty()) {
    mutex_.reset();
    return false;
  }
  return true;
}

// Everything is built in a local entry, so an early return releases the device and leaves devices_
// unchanged.
bool Usb98DownloadLink::OpenDevice(plat::UsbHost& host, const plat::UsbDeviceInfo& info) {
  Device entry;
  if (host.Open(info, entry.device) != plat::UsbResult::kOk) return false;
  std::vector<std::uint8_t> bytes;
  if (entry.device->ReadDeviceDescriptor(bytes, kControlTimeout) != plat::UsbResult::kOk ||
      !plat::ParseUsbDeviceDescriptor(bytes.data(), bytes.size())) {
    return false;
  }
  if (entry.device->ReadConfiguration(0, bytes, kControlTimeout) != plat::UsbResult::kOk) {
    return false;
  }
  const auto configuration = plat::ParseUsbConfiguration(bytes.data(), bytes.size());
  if (!configuration || configuration->interfaces.empty()) return false;
  const auto& endpoints = configuration->interfaces.front().endpoints;
  for (std::size_t i = 0; i < endpoints.size() && i < kMaxPipes; ++i) {
    std::unique_ptr<plat::UsbPipe> pipe;
    if (entry.device->OpenPipe(endpoints[i].address, pipe, kControlTimeout) !=
        plat::UsbResult::kOk) {
      pipe.reset();  // stays invalid: transfers on it fail
    }
    // A pipe that did not open keeps its place as null, so the index still equals the endpoint's
    // position: with endpoint 0 failed, reads still use pipe 1.
    entry.pipes.push_back(std::move(pipe));
  }
  // The bulk driver's device option has no counterpart on this platform.
  devices_.push_back(std::move(entry));
  return true;
}

plat::UsbPipe* Usb98DownloadLink::CurrentPipe(std::size_t index) const {
  if (devices_.empty()) return nullptr;
  const auto& pipes = devices_.back().pipes;
  return index < pipes.size() ? pipes[index].get() : nullptr;
}

std::size_t Usb98DownloadLink::PipeCount() const {
  return devices_.empty() ? 0 : devices_.back().pipes.size();
}

bool Usb98DownloadLink::Out(const std::uint8_t* data, std::size_t count) {
  plat::UsbPipe* pipe = CurrentPipe(0);
  if (pipe == nullptr) return false;
  std::size_t written = 0;
  const auto r =
      pipe->Write(data, count, written, kOutBaseTimeout + static_cast<plat::Millis>(count));
  if (r == plat::UsbResult::kTimeout) {
    pipe->Cancel();
    // PieceLink tries again on the same pipe, so the cancelled state is lifted at once.
    pipe->ClearCancel();
    return false;
  }
  return r == plat::UsbResult::kOk && written == count;
}

bool Usb98DownloadLink::In(std::uint8_t* data, std::size_t count, std::size_t& received) {
  received = 0;
  plat::UsbPipe* pipe = CurrentPipe(1);
  if (pipe == nullptr) return false;
  std::size_t got = 0;
  const auto r = pipe->Read(data, count, got, kInTimeout);
  if (r == plat::UsbResult::kOk) {
    received = got;
    // An empty transfer counts as a failure, so received is above 0 exactly when the result is
    // true.
    return got > 0;
  }
  if (r == plat::UsbResult::kTimeout) {
    pipe->Cancel();
    pipe->ClearCancel();
  }
  return false;
}

}  // namespace qbx::links
