// Real USB devices through libusb-1.0. Untested without hardware: kept small,
// with the blocking transfers done in 100 ms slices so that a cancel or a
// removal ends them within a slice.
#include <libusb.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "usb_backend.h"

namespace qbx::plat::usb_detail {

namespace {

constexpr int kSliceMs = 100;
// A control transfer cannot be taken up again after a slice, so it runs whole,
// bounded by this.
constexpr int kControlMaxMs = 5000;
// Without hotplug support the device list is looked at this often.
constexpr int kListPollMs = 500;

// The process's one libusb context, made on first use.
class Context {
 public:
  static Context& Get() {
    static Context context;
    return context;
  }

  libusb_context* Ctx() const { return ctx_; }
  std::uint64_t Changes() const { return changes_.load(); }

  // Registers for arrivals and removals once; false when hotplug is not
  // supported here (the watch then polls the device list).
  bool EnsureHotplug() {
    std::lock_guard<std::mutex> lk(m_);
    if (ctx_ == nullptr) return false;
    if (!triedHotplug_) {
      triedHotplug_ = true;
      hotplug_ = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0 &&
                 libusb_hotplug_register_callback(
                     ctx_,
                     static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                       LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                     static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY,
                     LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &Context::OnHotplug, this,
                     &handle_) == LIBUSB_SUCCESS;
    }
    return hotplug_;
  }

 private:
  Context() {
    if (libusb_init(&ctx_) != LIBUSB_SUCCESS) ctx_ = nullptr;
  }
  ~Context() {
    if (ctx_ == nullptr) return;
    if (hotplug_) libusb_hotplug_deregister_callback(ctx_, handle_);
    libusb_exit(ctx_);
  }

  // Runs inside libusb's event handling: it may do no I/O, so it only counts.
  static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device*, libusb_hotplug_event,
                                   void* self) {
    static_cast<Context*>(self)->changes_.fetch_add(1);
    return 0;
  }

  libusb_context* ctx_ = nullptr;
  std::mutex m_;
  bool triedHotplug_ = false;
  bool hotplug_ = false;
  libusb_hotplug_callback_handle handle_{};
  std::atomic<std::uint64_t> changes_{0};
};

std::string Location(libusb_device* dev) {
  std::string loc = std::to_string(libusb_get_bus_number(dev));
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(dev, ports, static_cast<int>(sizeof ports));
  for (int i = 0; i < n; ++i) loc += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  return loc;
}

UsbDeviceInfo MakeInfo(libusb_device* dev, const libusb_device_descriptor& dd) {
  UsbDeviceInfo info;
  info.backend = UsbBackendKind::kLibusb;
  info.location = Location(dev);
  info.vendorId = dd.idVendor;
  info.productId = dd.idProduct;
  // The kernel gives a device a new address at every attachment.
  const std::string address = std::to_string(libusb_get_device_address(dev));
  info.id = "usb:" + info.location + "@" + address;
  char head[32];
  std::snprintf(head, sizeof head, "usb#vid_%04x&pid_%04x#", dd.idVendor, dd.idProduct);
  info.path = head + info.location + "." + address;
  return info;
}

// Milliseconds for the next slice before deadline; 0 once it has passed.
int SliceMs(Millis deadline, int slice) {
  const Millis left = Remaining(deadline);
  if (left == kForever) return slice;
  return static_cast<int>(std::min<Millis>(left, slice));
}

class LibusbDevice final : public DeviceBackend {
 public:
  explicit LibusbDevice(libusb_device_handle* h) : h_(h) {}
  ~LibusbDevice() override {
    libusb_release_interface(h_, 0);
    libusb_close(h_);
  }

  UsbResult ControlIn(const UsbSetup& setup, std::uint8_t* data, std::size_t& got, Millis deadline,
                      const CancelToken& /*token*/) override {
    const Millis left = Remaining(deadline);
    const int ms = left == kForever ? kControlMaxMs
                                    : static_cast<int>(std::clamp<Millis>(left, 1, kControlMaxMs));
    const int r =
        libusb_control_transfer(h_, setup.requestType, setup.request, setup.value, setup.index,
                                data, setup.length, static_cast<unsigned>(ms));
    if (r >= 0) {
      got = static_cast<std::size_t>(r);
      return UsbResult::kOk;
    }
    return Map(r);
  }

  UsbResult BulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t size,
                    std::size_t& written, Millis deadline, const CancelToken& token) override {
    // libusb takes a non-const buffer for both directions; it does not write an OUT one.
    auto* p = const_cast<std::uint8_t*>(data);
    for (bool first = true;; first = false) {
      if (token.Cancelled()) return UsbResult::kCancelled;
      const int ms = SliceMs(deadline, kSliceMs);
      if (ms == 0 && !first) return UsbResult::kTimeout;
      int t = 0;
      const int r = libusb_bulk_transfer(h_, endpoint, p + written,
                                         static_cast<int>(size - written), &t, std::max(ms, 1));
      written += static_cast<std::size_t>(std::max(t, 0));
      if (r == LIBUSB_SUCCESS && written >= size) return UsbResult::kOk;
      if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_TIMEOUT) return Map(r);
    }
  }

  UsbResult BulkIn(std::uint8_t endpoint, std::uint16_t maxPacket, std::uint8_t* data,
                   std::size_t capacity, std::size_t& got, Millis deadline,
                   const CancelToken& token) override {
    {
      std::lock_guard<std::mutex> lk(surplusMutex_);
      auto& s = surplus_[endpoint];
      if (!s.empty()) {
        got = std::min(capacity, s.size());
        std::memcpy(data, s.data(), got);
        s.erase(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(got));
        return UsbResult::kOk;
      }
    }
    // A request shorter than the packet the device sends overflows and loses
    // the packet, so ask for whole packets and keep what the caller has no room for.
    const std::size_t packet = maxPacket > 0 ? maxPacket : 512;
    std::vector<std::uint8_t> buf((capacity + packet - 1) / packet * packet);
    for (bool first = true;; first = false) {
      if (token.Cancelled()) return UsbResult::kCancelled;
      const int ms = SliceMs(deadline, kSliceMs);
      if (ms == 0 && !first) return UsbResult::kTimeout;
      int t = 0;
      const int r = libusb_bulk_transfer(h_, endpoint, buf.data(), static_cast<int>(buf.size()), &t,
                                         std::max(ms, 1));
      // Bytes that came before a slice ended are kept, as the device sent them.
      if (r == LIBUSB_SUCCESS || t > 0) {
        const std::size_t n = static_cast<std::size_t>(std::max(t, 0));
        got = std::min(n, capacity);
        std::memcpy(data, buf.data(), got);
        if (n > got) {
          std::lock_guard<std::mutex> lk(surplusMutex_);
          auto& s = surplus_[endpoint];
          s.insert(s.end(), buf.begin() + static_cast<std::ptrdiff_t>(got),
                   buf.begin() + static_cast<std::ptrdiff_t>(n));
        }
        return UsbResult::kOk;
      }
      if (r != LIBUSB_ERROR_TIMEOUT) return Map(r);
    }
  }

  void WakeWaiters() override {}  // the slices look at the token

  bool IsGone() const override { return gone_.load(); }

 private:
  UsbResult Map(int r) {
    switch (r) {
      case LIBUSB_ERROR_TIMEOUT:
        return UsbResult::kTimeout;
      case LIBUSB_ERROR_PIPE:
        return UsbResult::kStall;
      case LIBUSB_ERROR_NO_DEVICE:
        gone_.store(true);
        return UsbResult::kGone;
      case LIBUSB_ERROR_INVALID_PARAM:
      case LIBUSB_ERROR_NOT_FOUND:
        return UsbResult::kInvalid;
      default:
        return UsbResult::kError;
    }
  }

  libusb_device_handle* h_;
  std::atomic<bool> gone_{false};
  std::mutex surplusMutex_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> surplus_;
};

class LibusbWatch final : public ChangeWatch {
 public:
  LibusbWatch() : hotplug_(Context::Get().EnsureHotplug()), seen_(Context::Get().Changes()) {}

  void Wait(const WakeUp& wake, int maxMs) override {
    Context& c = Context::Get();
    if (!hotplug_) {
      pollfd p{wake.Fd(), POLLIN, 0};
      ::poll(&p, 1, std::min(maxMs, kListPollMs));
      return;
    }
    // Event handling in 100 ms steps delivers the hotplug callbacks and lets a
    // stop request through between steps.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (c.Changes() == seen_ && !wake.IsSignalled() && std::chrono::steady_clock::now() < end) {
      timeval tv{0, kSliceMs * 1000};
      libusb_handle_events_timeout_completed(c.Ctx(), &tv, nullptr);
    }
    seen_ = c.Changes();
  }

 private:
  bool hotplug_;
  std::uint64_t seen_;
};

class LibusbHost final : public HostBackend {
 public:
  std::vector<UsbDeviceInfo> Enumerate() override {
    std::vector<UsbDeviceInfo> devices;
    libusb_context* ctx = Context::Get().Ctx();
    if (ctx == nullptr) return devices;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor dd;
      if (libusb_get_device_descriptor(list[i], &dd) == LIBUSB_SUCCESS) {
        devices.push_back(MakeInfo(list[i], dd));
      }
    }
    if (list != nullptr) libusb_free_device_list(list, 1);
    return devices;
  }

  UsbResult Open(const UsbDeviceInfo& info, std::unique_ptr<DeviceBackend>& device) override {
    libusb_context* ctx = Context::Get().Ctx();
    if (ctx == nullptr) return UsbResult::kGone;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device_handle* h = nullptr;
    int r = LIBUSB_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor dd;
      if (libusb_get_device_descriptor(list[i], &dd) != LIBUSB_SUCCESS) continue;
      if (MakeInfo(list[i], dd).id != info.id) continue;
      r = libusb_open(list[i], &h);
      break;
    }
    if (list != nullptr) libusb_free_device_list(list, 1);
    if (r != LIBUSB_SUCCESS)
      return r == LIBUSB_ERROR_NO_DEVICE ? UsbResult::kGone : UsbResult::kError;

    libusb_set_auto_detach_kernel_driver(h, 1);
    int configuration = 0;
    if (libusb_get_configuration(h, &configuration) == LIBUSB_SUCCESS && configuration == 0) {
      libusb_set_configuration(h, 1);
    }
    r = libusb_claim_interface(h, 0);
    if (r != LIBUSB_SUCCESS) {
      libusb_close(h);
      if (r == LIBUSB_ERROR_BUSY) return UsbResult::kBusy;
      return r == LIBUSB_ERROR_NO_DEVICE ? UsbResult::kGone : UsbResult::kError;
    }
    device = std::make_unique<LibusbDevice>(h);
    return UsbResult::kOk;
  }

  std::unique_ptr<ChangeWatch> WatchChanges() override { return std::make_unique<LibusbWatch>(); }
};

}  // namespace

HostBackend& LibusbHostBackend() {
  static LibusbHost host;
  return host;
}

}  // namespace qbx::plat::usb_detail
