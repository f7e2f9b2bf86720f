#include "qbx/links/usb_link.h"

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

}  // namespace qbx::links
