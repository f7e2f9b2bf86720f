#pragma once
// The second USB download link, for the older systems' download library: no
// notification thread and no arrival or removal handling. At open it takes the
// named mutex, opens up to 10 adapters present then (vendor 0x0525, products
// a490-a498; every other device is left alone) and uses the one opened last.
// Its pipes are addressed by index, the i-th endpoint of the first interface
// (at most 32): writes go to pipe 0 and reads come from pipe 1, whatever
// their directions. Everything runs on the caller's thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qbx/links/piece_link.h"
#include "qbx/platform/named_mutex.h"
#include "qbx/platform/usb.h"

namespace qbx::links {

class Usb98DownloadLink final : public PieceLink {
 public:
  static constexpr std::size_t kMaxDevices = 10;
  static constexpr std::size_t kMaxPipes = 32;
  static constexpr plat::Millis kInTimeout = 100;
  // A write waits its byte count in milliseconds on top of this.
  static constexpr plat::Millis kOutBaseTimeout = 1000;

  explicit Usb98DownloadLink(plat::UsbBackendKind backend = plat::UsbBackendKind::kAuto)
      : backend_(backend) {}
  ~Usb98DownloadLink() override;

  // 0; 7 when open already; 1 when the mutex is held elsewhere or no adapter
  // is present.
  int Open(std::int16_t port) override;
  void Close() override;

  bool IsOpen() const { return open_; }
  // Observations for tests: the devices opened and the current one's pipes
  // (null where one did not open).
  std::size_t DeviceCount() const { return devices_.size(); }
  std::size_t PipeCount() const;

  // The transfers on the current device: all of count within count + 1000 ms;
  // up to count bytes within 100 ms.
  bool Out(const std::uint8_t* data, std::size_t count);
  bool In(std::uint8_t* data, std::size_t count, std::size_t& received);

 private:
  struct Device {
    std::unique_ptr<plat::UsbDevice> device;
    std::vector<std::unique_ptr<plat::UsbPipe>> pipes;
  };
  bool OutPiece(const std::uint8_t* data, std::size_t count) override { return Out(data, count); }
  bool InPiece(std::uint8_t* data, std::size_t count, std::size_t& received) override {
    return In(data, count, received);
  }
  bool InitUsb();
  bool OpenDevice(plat::UsbHost& host, const plat::UsbDeviceInfo& info);
  void CloseDevices();
  plat::UsbPipe* CurrentPipe(std::size_t index) const;

  plat::UsbBackendKind backend_;
  std::unique_ptr<plat::NamedMutex> mutex_;
  std::vector<Device> devices_;  // the last one is current
  bool open_ = false;
};

}  // namespace qbx::links
