#pragma once
// USB devices as the bulk-driver clients of the system use them: enumeration,
// arrival and removal notification, descriptor reads over the control pipe,
// bulk OUT and IN pipes with time-outs on the platform clock, and cancellation
// of every blocking call from another thread.
//
// Two backends share everything above the device level:
//  - virtual: one Unix socket per attached device in <Windows directory>/usb/,
//    served by VirtualUsbDevice (usb_virtual_device.h), in the adapter
//    simulator or in-process in tests;
//  - libusb: real devices through libusb-1.0 (untested without hardware).
// Which one a host uses: the kind it was made with; for kAuto the process-wide
// setting (SetUsbBackend); when that is kAuto too, the virtual backend while
// the folder <Windows directory>/usb exists and libusb otherwise, decided anew
// at every call, so each test's own Windows directory counts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qbx/platform/clock.h"

namespace qbx::plat {

enum class UsbResult {
  kOk,
  kTimeout,    // the time-out ended the call
  kCancelled,  // Cancel or CancelAll ended it (or was in force when it started)
  kGone,       // the device was removed: every later call on it answers kGone too
               // (a request it answered before it went still completes)
  kStall,      // the device refused the request or halted the endpoint
  kBusy,       // another host has the device open
  kInvalid,    // bad argument: unknown endpoint, wrong direction, transfer too long
  kError,      // any other failure
};

// Short name for traces and test messages ("timeout", "gone", ...).
const char* UsbResultName(UsbResult result);

enum class UsbBackendKind { kAuto, kVirtual, kLibusb };

// Sets the process-wide backend choice that hosts made with kAuto follow
// (default kAuto). Set it before hosts are in use.
void SetUsbBackend(UsbBackendKind kind);
UsbBackendKind UsbBackendSetting();
// The backend a host made with `kind` uses right now (never kAuto).
UsbBackendKind ResolveUsbBackend(UsbBackendKind kind = UsbBackendKind::kAuto);
// <Windows directory>/usb: the folder of the virtual devices' sockets.
std::string VirtualUsbDirectory();

// Longest single transfer (and control data stage) the service carries.
inline constexpr std::size_t kUsbMaxTransfer = 65536;

struct UsbDeviceInfo {
  UsbBackendKind backend = UsbBackendKind::kVirtual;
  // Unique per attachment: the same device removed and attached again gets a
  // new id, so a removal can be matched with the device it concerns.
  std::string id;
  // Interface path, "usb#vid_0525&pid_a490#<instance>", for traces and pipe
  // names; instance is unique per attachment too.
  std::string path;
  // Where the backend finds the device (socket file; bus and port numbers).
  std::string location;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
};

// Setup packet of a control transfer.
struct UsbSetup {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
};

namespace usb_detail {
class DeviceBackend;
struct DeviceShared;
}  // namespace usb_detail

// A bulk endpoint of an open device. One thread at a time per call kind;
// Cancel and ClearCancel from any thread. Keeps the device's connection alive,
// but destroy it only once no call on it is running.
class UsbPipe {
 public:
  ~UsbPipe();
  UsbPipe(const UsbPipe&) = delete;
  UsbPipe& operator=(const UsbPipe&) = delete;

  std::uint8_t Endpoint() const { return endpoint_; }
  bool IsIn() const { return (endpoint_ & 0x80) != 0; }
  std::uint16_t MaxPacketSize() const { return maxPacket_; }

  // One OUT transfer of size bytes (0: a zero-length packet). kOk once the
  // device took all of it; written counts what it took. timeout on the clock
  // in force, kForever for none.
  UsbResult Write(const std::uint8_t* data, std::size_t size, std::size_t& written, Millis timeout);
  // One IN transfer: at most capacity bytes of the device's next transfer,
  // whose boundary is kept (got may be 0 for a zero-length packet). The rest of
  // a transfer longer than capacity comes with the next Read. Bytes that
  // arrived before a time-out are returned with kOk.
  UsbResult Read(std::uint8_t* data, std::size_t capacity, std::size_t& got, Millis timeout);

  // Ends the calls running on this pipe and makes every later one answer
  // kCancelled until ClearCancel. Nothing queued for the pipe is lost.
  void Cancel();
  void ClearCancel();

 private:
  friend class UsbDevice;
  UsbPipe(std::shared_ptr<usb_detail::DeviceShared> device, std::uint8_t endpoint,
          std::uint16_t maxPacket);
  struct CancelCell;
  std::shared_ptr<usb_detail::DeviceShared> device_;
  std::unique_ptr<CancelCell> cancel_;
  std::uint8_t endpoint_;
  std::uint16_t maxPacket_;
};

// An open device: exclusive (a second open, from this or another process,
// answers kBusy) until destroyed. Calls may run on several threads at once.
class UsbDevice {
 public:
  ~UsbDevice();
  UsbDevice(const UsbDevice&) = delete;
  UsbDevice& operator=(const UsbDevice&) = delete;

  const UsbDeviceInfo& Info() const { return info_; }

  // Control transfer with an IN data stage (GET_DESCRIPTOR). got counts the
  // bytes of the data stage, at most setup.length.
  UsbResult ControlIn(const UsbSetup& setup, std::uint8_t* data, std::size_t& got, Millis timeout);
  // GET_DESCRIPTOR of type and index, length bytes asked; bytes holds what came.
  UsbResult GetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length,
                          std::vector<std::uint8_t>& bytes, Millis timeout);
  // The 18-byte device descriptor (bytes holds what came).
  UsbResult ReadDeviceDescriptor(std::vector<std::uint8_t>& bytes, Millis timeout);
  // A whole configuration: its 9-byte header, then wTotalLength bytes. bytes
  // holds what the device returned, which may be shorter than wTotalLength says.
  UsbResult ReadConfiguration(std::uint8_t index, std::vector<std::uint8_t>& bytes, Millis timeout);

  // Opens the bulk pipe of an endpoint of configuration 0 (read once, on the
  // first call). kInvalid when the configuration has no such bulk endpoint.
  UsbResult OpenPipe(std::uint8_t endpoint, std::unique_ptr<UsbPipe>& pipe, Millis timeout = 1000);

  // As UsbPipe::Cancel, for every call on the device and all its pipes.
  void CancelAll();
  void ClearCancel();
  // True once the device is known to be removed.
  bool IsGone() const;

 private:
  friend class UsbHost;
  UsbDevice(UsbDeviceInfo info, std::unique_ptr<usb_detail::DeviceBackend> backend);
  UsbDeviceInfo info_;
  std::shared_ptr<usb_detail::DeviceShared> shared_;
  std::mutex configurationMutex_;
  std::vector<std::uint8_t> configuration_;
};

struct UsbHotplugEvent {
  UsbDeviceInfo device;
  bool arrived = false;  // false: removed
};
// Runs on the subscription's notification thread: queue the work and return.
// Removals of a change come before its arrivals.
using UsbHotplugCallback = std::function<void(const UsbHotplugEvent&)>;

// A running arrival and removal watch. Destroying it stops its thread and
// joins it (a destroy from inside the callback leaves the thread to end by
// itself).
class UsbSubscription {
 public:
  ~UsbSubscription();
  UsbSubscription(const UsbSubscription&) = delete;
  UsbSubscription& operator=(const UsbSubscription&) = delete;

  struct State;

 private:
  friend class UsbHost;
  UsbSubscription() = default;
  std::shared_ptr<State> state_;
};

class UsbHost {
 public:
  explicit UsbHost(UsbBackendKind kind = UsbBackendKind::kAuto) : kind_(kind) {}

  // Devices present now, of every vendor (callers pick by vendor and product).
  std::vector<UsbDeviceInfo> Enumerate();
  // Opens a device found by Enumerate or an arrival. kGone when that
  // attachment is no longer there, kBusy when another host has it open.
  UsbResult Open(const UsbDeviceInfo& info, std::unique_ptr<UsbDevice>& device);
  // Starts watching. present (when given) receives the devices present at the
  // start; the callback then hears of every later arrival and removal. nullptr
  // when the watch cannot start.
  std::unique_ptr<UsbSubscription> Subscribe(UsbHotplugCallback callback,
                                             std::vector<UsbDeviceInfo>* present = nullptr);

 private:
  UsbBackendKind kind_;
};

}  // namespace qbx::plat
