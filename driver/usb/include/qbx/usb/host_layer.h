#pragma once
// The USB host layer: the one adapter a process owns. It takes the system-wide
// named mutex, finds an accepted adapter, watches arrivals and removals on a
// notification thread of its own, reads the device's descriptors, opens its
// bulk pipes and carries the link layer's writes (Out) and reads (In).
//
// One state per process and library instance (ProcessUsbHost); tests make
// their own. While it is up a second InitUsb is refused: the process serves one
// device. A device that is removed releases the layer's hold on it (only when
// it is the accepted device); a device that arrives while none is held is
// accepted and transfers resume.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/clock.h"
#include "qbx/platform/named_mutex.h"
#include "qbx/platform/usb.h"

namespace qbx::usb {

inline constexpr std::uint16_t kAdapterVendorId = 0x0525;

struct UsbHostOptions {
  std::string mutexName = "Global\\USBQBX";
  std::uint16_t vendorId = kAdapterVendorId;
  // The product ids the driver library accepts.
  std::vector<std::uint16_t> productIds{0xA490, 0xA494, 0xA495};
  plat::Millis mutexWait = 20;
  // How long InitUsb waits for a device to become ready.
  plat::Millis readyWait = 500;
  // False: InitUsb gives up at once when no accepted device is present at the
  // start; true: it waits the whole readyWait for one to arrive.
  bool waitForArrival = false;
  // A write the device does not take within this is cancelled.
  plat::Millis outTimeout = 300;
  // While no device is ready, In looks again after each slice.
  plat::Millis readySlice = 500;
  plat::Millis descriptorTimeout = 1000;
  plat::UsbBackendKind backend = plat::UsbBackendKind::kAuto;
  // Failure texts of the layer; none by default (nothing reaches a caller).
  std::function<void(const std::string& text)> trace;
};

class UsbHostState {
 public:
  explicit UsbHostState(UsbHostOptions options = {});
  // Closes the layer if it is up.
  ~UsbHostState();
  UsbHostState(const UsbHostState&) = delete;
  UsbHostState& operator=(const UsbHostState&) = delete;

  // Takes the named mutex (20 ms), starts the notification thread and waits
  // for a device to become ready. True when one is; otherwise everything is
  // released again. False at once while the layer is up already.
  bool InitUsb();
  // Stops the notification thread (joined), ends every transfer, releases the
  // device and the named mutex. Harmless when the layer is down.
  void CloseUsb();

  // Writes count bytes on the OUT pipe within the write time-out. True when
  // all went out; false at once without a ready device or an OUT pipe.
  bool Out(const std::uint8_t* data, std::size_t count);
  // Reads up to count bytes from the IN pipe, waiting without limit for data.
  // While no device is ready it waits for one. Answers false, received 0, when
  // the read failed (the device went, a cancel), the layer is down, the device
  // has no IN pipe, or stop is set (then call InterruptIn to end a wait).
  bool In(std::uint8_t* data, std::size_t count, std::size_t& received,
          const std::atomic<bool>& stop);
  // Reads up to count bytes from the IN pipe within timeout, without waiting
  // for a ready device. True when the read completed; bytes that arrived
  // before the time-out are kept (received). False, received 0, when nothing
  // came, the layer is down or the device has no IN pipe.
  bool InWithin(std::uint8_t* data, std::size_t count, std::size_t& received, plat::Millis timeout);
  // Ends the running In of a reader whose stop flag was just set.
  void InterruptIn();

  bool IsUp() const;
  bool IsReady() const { return ready_.load(); }
  // Set when the accepted device was removed; cleared when a device is ready.
  bool IsRemoved() const { return removed_.load(); }
  // The attachment id of the accepted device ("" when none).
  std::string AcceptedDeviceId() const;
  const UsbHostOptions& Options() const { return options_; }

 private:
  enum class Phase { kDown, kUp, kClosing };
  enum class EventKind { kArrival, kRemoval, kGone };
  struct HostEvent {
    EventKind kind;
    plat::UsbDeviceInfo device;
    std::uint64_t generation = 0;  // kGone: the attachment the transfer used
  };

  void NotificationThread();
  bool DeviceArrival(const plat::UsbDeviceInfo& info);
  bool Accepts(const plat::UsbDeviceInfo& info) const;
  void DeviceRemoval(const plat::UsbDeviceInfo& info);
  // Ends the transfers of the device of that generation, waits until none
  // runs, then closes its pipes and the device.
  void ReleaseDevice(std::uint64_t generation);
  void NoteGone(std::uint64_t generation);
  // A transfer of Out or In has ended: wakes a release waiting for none.
  void EndTransfer();
  void CloseLocked();
  void Trace(const std::string& text) const;

  const UsbHostOptions options_;
  std::mutex openClose_;  // InitUsb and CloseUsb one at a time
  std::unique_ptr<plat::NamedMutex> namedMutex_;
  std::thread notifier_;

  mutable std::mutex m_;
  std::condition_variable cv_;  // phase, ready, events
  // The in-flight count apart: a transfer ends many times a second, and only
  // a release waits for the count to reach 0, never the notification thread.
  std::condition_variable idle_;
  int idleWaiters_ = 0;
  Phase phase_ = Phase::kDown;
  bool stopNotifier_ = false;
  bool scanDone_ = false;
  std::deque<HostEvent> events_;
  std::unique_ptr<plat::UsbDevice> device_;
  std::unique_ptr<plat::UsbPipe> outPipe_;
  std::unique_ptr<plat::UsbPipe> inPipe_;
  plat::UsbDevice* arriving_ = nullptr;  // being opened by the notification thread
  std::string acceptedId_;
  std::uint64_t generation_ = 0;  // bumped for each accepted device
  int inFlight_ = 0;              // Out and In calls using the pipes
  std::atomic<bool> ready_{false};
  std::atomic<bool> removed_{false};
};

// The process's host layer of this library instance.
UsbHostState& ProcessUsbHost();

}  // namespace qbx::usb
