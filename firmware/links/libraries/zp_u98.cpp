// The download library for the older systems' USB stack: the engine over the
// second USB download link.
#include "qbx/firmware/exports.h"
#include "qbx/links/usb98_link.h"

namespace qbx::firmware {

LibraryParts MakeLibraryParts() {
  static links::Usb98DownloadLink link;
  LibraryParts parts;
  parts.link = &link;
  return parts;
}

}  // namespace qbx::firmware
