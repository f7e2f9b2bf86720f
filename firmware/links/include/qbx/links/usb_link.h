#pragma once
// The USB download link: the DownloadLink of the USB download library over the
// USB host layer, which it owns while open (the named mutex with it, so a
// download reaches the adapter only while no driver library holds it).
// Everything runs on the caller's thread, apart from the host layer's
// notification thread.
#include <cstddef>
#include <cstdint>

#include "qbx/links/piece_link.h"
#include "qbx/usb/host_layer.h"

namespace qbx::links {

// The host layer as the download link wants it: every product id of the
// adapter family (the loader may come back under another), a longer wait for
// the adapter, a short write time-out.
usb::UsbHostOptions DownloadUsbHostOptions();

class UsbDownloadLink final : public PieceLink {
 public:
  static constexpr plat::Millis kInTimeout = 100;

  explicit UsbDownloadLink(usb::UsbHostState& host) : host_(host) {}
  ~UsbDownloadLink() override;

  // 0; 7 when open already; 1 when no adapter could be had.
  int Open(std::int16_t port) override;
  void Close() override;

  bool IsOpen() const { return open_; }

 private:
  bool OutPiece(const std::uint8_t* data, std::size_t count) override {
    return host_.Out(data, count);
  }
  bool InPiece(std::uint8_t* data, std::size_t count, std::size_t& received) override {
    return host_.InWithin(data, count, received, kInTimeout);
  }

  usb::UsbHostState& host_;
  bool open_ = false;
};

}  // namespace qbx::links
