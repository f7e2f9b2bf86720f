#pragma once
// What a USB backend provides to the common layer (usb_host.cpp): finding and
// opening devices, a hint that the device set changed, and the transfers of an
// open device. Cancellation, pipes, descriptor reads and notification threads
// are common.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qbx/platform/sync.h"
#include "qbx/platform/usb.h"

namespace qbx::plat::usb_detail {

// Cancellation of a device or a pipe. A cancel bumps the epoch as well as
// setting the sticky flag, so a call that was running when it came ends even
// when ClearCancel follows at once.
struct CancelState {
  std::atomic<std::uint64_t> epoch{0};
  std::atomic<bool> sticky{false};

  void Cancel() {
    sticky.store(true);
    epoch.fetch_add(1);
  }
  void Clear() { sticky.store(false); }
};

// Taken at the start of a call: tells whether a cancel concerns it.
class CancelToken {
 public:
  CancelToken(const CancelState& device, const CancelState* pipe)
      : device_(device),
        pipe_(pipe),
        deviceEpoch_(device.epoch.load()),
        pipeEpoch_(pipe ? pipe->epoch.load() : 0) {}

  bool Cancelled() const {
    if (device_.sticky.load() || device_.epoch.load() != deviceEpoch_) return true;
    return pipe_ != nullptr && (pipe_->sticky.load() || pipe_->epoch.load() != pipeEpoch_);
  }

 private:
  const CancelState& device_;
  const CancelState* pipe_;
  std::uint64_t deviceEpoch_;
  std::uint64_t pipeEpoch_;
};

// An open device. Deadlines are on the clock in force (kForever: none); every
// blocking call also ends when its token is cancelled or the device goes.
class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  virtual UsbResult ControlIn(const UsbSetup& setup, std::uint8_t* data, std::size_t& got,
                              Millis deadline, const CancelToken& token) = 0;
  virtual UsbResult BulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t size,
                            std::size_t& written, Millis deadline, const CancelToken& token) = 0;
  // Keeps the rest of a transfer longer than capacity for the next call on the
  // endpoint.
  virtual UsbResult BulkIn(std::uint8_t endpoint, std::uint16_t maxPacket, std::uint8_t* data,
                           std::size_t capacity, std::size_t& got, Millis deadline,
                           const CancelToken& token) = 0;
  // A cancel came: blocked calls look at their tokens again.
  virtual void WakeWaiters() = 0;
  // Known to be gone: cheap, looked at before every call.
  virtual bool IsGone() const = 0;
  // Whether it is gone, looking at the device when need be (UsbDevice::IsGone,
  // with no call running that would notice).
  virtual bool ProbeGone() const { return IsGone(); }
};

// What the device and its pipes share; pipes keep it alive.
struct DeviceShared {
  std::unique_ptr<DeviceBackend> backend;
  CancelState cancel;
};

// Tells a notification thread when to look at the device set again.
class ChangeWatch {
 public:
  virtual ~ChangeWatch() = default;
  // Returns when the set of devices may have changed, when wake is signalled,
  // or after about maxMs of real time, whichever comes first.
  virtual void Wait(const WakeUp& wake, int maxMs) = 0;
};

class HostBackend {
 public:
  virtual ~HostBackend() = default;
  virtual std::vector<UsbDeviceInfo> Enumerate() = 0;
  virtual UsbResult Open(const UsbDeviceInfo& info, std::unique_ptr<DeviceBackend>& device) = 0;
  virtual std::unique_ptr<ChangeWatch> WatchChanges() = 0;
};

// The virtual devices' change watch (posix/usb_virtual_watch.cpp).
std::unique_ptr<ChangeWatch> WatchVirtualUsbFolder(std::string dir);

// The process's backends (posix/usb_virtual_host.cpp, posix/usb_libusb.cpp).
HostBackend& VirtualHostBackend();
HostBackend& LibusbHostBackend();

}  // namespace qbx::plat::usb_detail
