// The serial download library: the engine over the serial download link, with
// the library's own connection step.
#include "qbx/firmware/exports.h"
#include "qbx/links/serial_link.h"

namespace qbx::firmware {

LibraryParts MakeLibraryParts() {
  static links::SerialDownloadLink link;
  LibraryParts parts;
  parts.link = &link;
  parts.initialize = [](DownloadEngine& engine, std::int16_t port, ProgressCallback progress) {
    return links::SerialInitialize(engine, link, port, progress);
  };
  return parts;
}

}  // namespace qbx::firmware
