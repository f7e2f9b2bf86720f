// Parses arbitrary bytes as a device descriptor and as a configuration, and
// checks that what the walk found fits in what it was allowed to read:
// min(wTotalLength, bytes given).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qbx/platform/byte_order.h"
#include "qbx/platform/usb_descriptors.h"

namespace plat = qbx::plat;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// What a parsed configuration must have read, at the least.
std::size_t Used(const plat::UsbConfigurationDescriptor& cfg) {
  std::size_t used = plat::kUsbConfigurationHeaderSize;
  for (const auto& interface : cfg.interfaces) {
    used += plat::kUsbInterfaceDescriptorSize;
    used += interface.endpoints.size() * plat::kUsbEndpointDescriptorSize;
  }
  return used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto dev = plat::ParseUsbDeviceDescriptor(data, size)) {
    Check(size >= plat::kUsbDeviceDescriptorSize);
    Check(dev->vendorId == plat::Le16(data + 8));
  }
  const auto cfg = plat::ParseUsbConfiguration(data, size);
  if (!cfg) return 0;
  Check(Used(*cfg) <= std::min<std::size_t>(cfg->totalLength, size));
  // A data stage that stopped early: the walk must stay inside what came.
  const std::size_t cut = size / 2;
  if (auto part = plat::ParseUsbConfiguration(data, cut)) {
    Check(Used(*part) <= std::min<std::size_t>(part->totalLength, cut));
  }
  return 0;
}
