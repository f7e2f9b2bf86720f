// The USB download library: the engine over the USB download link and this
// library instance's own host layer.
#include "qbx/firmware/exports.h"
#include "qbx/links/usb_link.h"

namespace qbx::firmware {

LibraryParts MakeLibraryParts() {
  static usb::UsbHostState host(links::DownloadUsbHostOptions());
  static links::UsbDownloadLink link(host);
  LibraryParts parts;
  parts.link = &link;
  return parts;
}

}  // namespace qbx::firmware
