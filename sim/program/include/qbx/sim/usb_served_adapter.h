#pragma once
// An adapter served as a virtual USB device in <Windows directory>/usb/: the
// descriptors of the adapter (vendor 0x0525, one interface with bulk OUT 0x01
// and bulk IN 0x82), PC frames reassembled from OUT transfers by their length
// field, one adapter frame per IN transfer. A USB reset from the driver
// (0xC0/0x60) makes the device leave the bus and come back, as the adapter's
// does, well within the 5 s the driver waits. A silenced adapter still takes
// the host's OUT transfers (the device is plugged in) but drops them unread,
// and sends nothing IN.
//
// After the firmware's jump to the loader (0x31) the device leaves the bus and
// comes back (under loaderProductId when set), and OUT transfers go to the
// loader, each answer piece back as one IN transfer. A "!" that starts the
// firmware brings it back the same way under the firmware's product id.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qbx/platform/usb_virtual_device.h"
#include "qbx/sim/frames.h"
#include "qbx/sim/scheduler.h"
#include "qbx/sim/served_adapter.h"
#include "qbx/sim/vehicle_file.h"

namespace qbx::sim {

inline constexpr std::uint16_t kAdapterVendorId = 0x0525;
inline constexpr std::uint16_t kAdapterProductId = 0xA490;
inline constexpr std::uint8_t kAdapterOutEndpoint = 0x01;
inline constexpr std::uint8_t kAdapterInEndpoint = 0x82;

struct UsbAdapterOptions {
  std::string name = "qbx0";
  std::uint16_t productId = kAdapterProductId;
  AdapterConfig config;
  VehicleDescription vehicle;
  // After a USB reset: the pause before the device leaves the bus (the reset
  // command's transfer completes first) and the time it stays away.
  plat::Millis resetDetachDelay = 20;
  plat::Millis resetAbsence = 1000;
  // How long an IN transfer may wait for a host that does not read.
  plat::Millis inSendTimeout = 1000;
  // The loader: its options, its product id (0: the firmware's), how long the
  // device stays away when one program hands over to the other, the flash at
  // the start (from address 0) and whether the loader runs at the start.
  FlashLoaderOptions loader;
  std::uint16_t loaderProductId = 0;
  plat::Millis loaderAbsence = 500;
  std::vector<std::uint8_t> initialFlash;
  bool startInLoader = false;
};

class UsbServedAdapter final : public ServedAdapter {
 public:
  explicit UsbServedAdapter(UsbAdapterOptions options);
  ~UsbServedAdapter() override;

  const std::string& Name() const override { return options_.name; }
  const char* Kind() const override { return "usb"; }
  bool Start(std::string& error) override;
  void Stop() override;
  bool Attach() override;
  void Detach() override;
  void Reattach(plat::Millis ms) override;
  bool IsAttached() const override;
  bool IsOpen() const override;
  void Silence() override;
  void PowerCycle() override;
  AdapterEngine& Engine() override { return *engine_; }
  FlashLoader* Loader() override { return &loader_; }
  const VehicleNodes& Nodes() const override { return nodes_; }

  // The device end, for raw IN transfers (several frames in one, malformed ones).
  plat::VirtualUsbDevice& Device() { return *current_.load(); }
  // USB resets the driver asked for.
  int Resets() const override;
  // The last OUT transfers as they came (at most kOutLogSize), oldest first.
  static constexpr std::size_t kOutLogSize = 256;
  std::vector<std::vector<std::uint8_t>> OutLog() const;
  // Blocks until no removal or re-arrival is pending.
  void AwaitSettled() { scheduler_.AwaitIdle(); }

 private:
  plat::VirtualOutReply OnOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t size);
  void OnHost(bool opened);
  void ToPc(std::vector<std::uint8_t> frame);
  plat::VirtualOutReply ToLoader(const std::uint8_t* data, std::size_t size);
  // The device leaves the bus and comes back as the loader's or the firmware's.
  void HandOver(bool toLoader);

  UsbAdapterOptions options_;
  mutable std::mutex m_;
  PcFrameAssembler assembler_{Framing::kUsb};
  int resets_ = 0;
  std::deque<std::vector<std::uint8_t>> outLog_;
  bool started_ = false;
  std::atomic<bool> silent_{false};
  VehicleNodes nodes_;
  std::unique_ptr<AdapterEngine> engine_;
  FlashLoader loader_;
  bool loaderKnowsVersion_ = false;  // guarded by m_
  std::unique_ptr<plat::VirtualUsbDevice> device_;
  // The loader's device when it has a product id of its own (same name).
  std::unique_ptr<plat::VirtualUsbDevice> loaderDevice_;
  std::atomic<plat::VirtualUsbDevice*> current_{nullptr};
  // Last member: its thread stops before the device and the engine go.
  Scheduler scheduler_;
};

}  // namespace qbx::sim
