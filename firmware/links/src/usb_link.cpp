#include "qbx/links/usb_link.h"

#include <algorithm>

#include "qbx/platform/clock.h"

namespace qbx::links {

usb::UsbHostOptions DownloadUsbHostOptions() {
  usb::UsbHostOptions o;
  o.productIds.clear();
  for (std::uint16_t pid = 0xA490; pid <= 0xA498; ++pid) o.productIds.push_back(pid);
  o.readyWait = 2500;
  o.waitForArrival = true;
  o.outTimeout = 300;
  return o;
}

UsbDownloadLink::~UsbDownloadLink() {
  if (open_) {
    open_ = false;
    host_.CloseUsb();
  }
}

int UsbDownloadLink::Open(std::int16_t /*port*/) {
  if (open_) return 7;
  if (!host_.InitUsb()) return 1;
  // The adapter settles after the pipes open.
  plat::Delay(25);
  open_ = true;
  return 0;
}

void UsbDownloadLink::Close() {
  open_ = false;
  // The adapter's last answer is on its way; the loader needs the pause too.
  plat::Delay(250);
  host_.CloseUsb();
}

std::size_t UsbDownloadLink::Read(std::size_t count, std::uint8_t* buffer) {
  readDone_ = false;
  if (count > kPiece) {
    std::size_t held = 0;
    int failed = 0;
    while (held < count && failed < kMaxFailedTries) {
      std::size_t got = 0;
      if (!host_.InWithin(buffer + held, std::min(count - held, kPiece), got, kInTimeout) ||
          got == 0) {
        ++failed;
        plat::Delay(10);
      }
      held += got;
      plat::Delay(10);
    }
    readDone_ = true;
    return held;
  }
  std::size_t got = 0;
  if (!host_.InWithin(buffer, count, got, kInTimeout)) return got;
  plat::Delay(10);
  readDone_ = true;
  return got;
}

std::size_t UsbDownloadLink::Write(const std::uint8_t* bytes, std::size_t count) {
  writeDone_ = false;
  std::size_t written = 0;
  int failed = 0;
  while (written < count && failed < kMaxFailedTries) {
    const std::size_t piece = std::min(count - written, kPiece);
    const bool ok = host_.Out(bytes + written, piece);
    plat::Delay(10);
    if (ok) {
      written += piece;
    } else {
      ++failed;
    }
  }
  if (written == count) writeDone_ = true;
  return written;
}

}  // namespace qbx::links
