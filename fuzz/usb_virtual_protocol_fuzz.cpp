// Decodes arbitrary packets as either end of a virtual USB device would, and
// checks that an accepted message stays inside the packet and encodes back to
// exactly the bytes it came from (no two packets decode alike).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "usb_virtual_protocol.h"

namespace usbv = qbx::plat::usbv;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  usbv::Message m;
  if (!usbv::Decode(data, size, m)) return 0;
  Check(size <= usbv::kMaxMessage);
  if (m.size > 0) Check(m.data >= data && m.data + m.size == data + size);
  Check(m.size <= qbx::plat::kUsbMaxTransfer);
  const std::vector<std::uint8_t> again = usbv::Encode(m);
  Check(again == std::vector<std::uint8_t>(data, data + size));
  return 0;
}
