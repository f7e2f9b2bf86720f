#pragma once
// The USB download link: the DownloadLink of the USB download library over the
// USB host layer, which it owns while open (the named mutex with it, so a
// download reaches the adapter only while no driver library holds it).
// Everything runs on the caller's thread, apart from the host layer's
// notification thread.
#include <cstddef>
#include <cstdint>

#include "qbx/firmware/download_link.h"
#include "qbx/usb/host_layer.h"

namespace qbx::links {

// The host layer as the download link wants it: every product id of the
// adapter family (the loader may come back under another), a longer wait for
// the adapter, a short write time-out.
usb::UsbHostOptions DownloadUsbHostOptions();

class UsbDownloadLink final : public firmware::DownloadLink {
 public:
  // Transfers go to the host layer in pieces of at most this.
  static constexpr std::size_t kPiece = 2048;
  static constexpr int kMaxFailedTries = 10;
  static constexpr plat::Millis kInTimeout = 100;

  explicit UsbDownloadLink(usb::UsbHostState& host) : host_(host) {}
  ~UsbDownloadLink() override;

  // 0; 7 when open already; 1 when no adapter could be had.
  int Open(std::int16_t port) override;
  void Close() override;
  std::size_t Read(std::size_t count, std::uint8_t* buffer) override;
  std::size_t Write(const std::uint8_t* bytes, std::size_t count) override;
  // 0 only when the last write and the last read both completed; a read that
  // got nothing did not.
  int Status() override { return writeDone_ && readDone_ ? 0 : 1; }
  // Nothing to purge over USB.
  void PurgeReceive() override {}
  void PurgeTransmit() override {}

  bool IsOpen() const { return open_; }

 private:
  usb::UsbHostState& host_;
  bool open_ = false;
  bool readDone_ = false;
  bool writeDone_ = false;
};

}  // namespace qbx::links
