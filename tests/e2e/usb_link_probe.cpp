// Opens a USB link through a driver library loaded by name (QBXU2K unless
// another is named) and closes it again: its exit code is the open's answer.
// A second process of an end-to-end test, contending for the adapter.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qbx/driver/driver_exports.h"
#include "qbx/platform/library.h"

namespace drv = qbx::driver;

int main(int argc, char** argv) {
  // Never against the machine's own adapters and lock files.
  if (std::getenv("WINDIR") == nullptr) {
    std::fprintf(stderr, "usb_link_probe: WINDIR is not set\n");
    return 100;
  }
  qbx::plat::Library library(argc > 1 ? argv[1] : "QBXU2K");
  if (!library) {
    std::fprintf(stderr, "usb_link_probe: %s\n", qbx::plat::LastLoadError().c_str());
    return 101;
  }
  auto open = library.EntryAs<drv::exports::InitUSBLink*>("InitUSBLink");
  auto close = library.EntryAs<drv::exports::RestoreUSBLink*>("RestoreUSBLink");
  if (open == nullptr || close == nullptr) return 102;
  drv::TransportConfig config{};
  config.bytes[0] = 1;
  std::uint16_t handle = 0;
  const std::int32_t result = open(&handle, &config);
  if (result == 0) close(handle);
  return result;
}
