// Arbitrary bytes as a device's configuration: the host layer's walk must end,
// stay inside min(wTotalLength, bytes given), and accept no more endpoints
// than an interface may have. Also with the data stage cut short.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qbx/platform/byte_order.h"
#include "qbx/usb/adapter_configuration.h"

namespace usb = qbx::usb;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Parse(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so a read past it is caught.
  const std::vector<std::uint8_t> bytes(data, data + size);
  const auto parsed = usb::ParseAdapterConfiguration(bytes.data(), bytes.size());
  if (!parsed) return;
  Check(size >= 9 && bytes[1] == 2);
  const std::size_t end = std::min<std::size_t>(qbx::plat::Le16(bytes.data() + 2), size);
  Check(end >= 18);
  Check(parsed->endpoints.size() <= usb::kMaxInterfaceEndpoints);
  // The configuration header, an interface and the endpoints lie inside it.
  Check(9 + 9 + parsed->endpoints.size() * 7 <= end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Parse(data, size);
  Parse(data, size / 2);
  return 0;
}
