/*
 * Turns a raw configuration descriptor into the interface number and endpoint list from which the
 * host layer opens its pipes. The parser checks the configuration header, then steps by the length
 * byte of each descriptor to the first interface and on to its endpoints. Both helpers keep that
 * walk below one end offset, and a failed check gives nullopt, not a partial list.
 */
#include "qbx/usb/adapter_configuration.h"

#include <algorithm>

#include "qbx/platform/byte_order.h"

namespace qbx::usb {

namespace {

constexpr std::uint8_t kConfigurationType = 2;
constexpr std::uint8_t kInterfaceType = 4;
constexpr std::uint8_t kEndpointType = 5;
constexpr std::size_t kConfigurationSize = 9;
constexpr std::size_t kMinTotalLength = 18;
constexpr std::size_t kInterfaceSize = 9;
constexpr std::size_t kEndpointSize = 7;

// A descriptor at `at` that lies wholly inside [0, end): its length, else 0.
std::size_t DescriptorAt(const std::uint8_t* data, std::size_t at, std::size_t end) {
  if (at + 2 > end) return 0;
  const std::size_t length = data[at];
  // A length of 0 would leave the walk at the same offset for good, so it counts as the end of
  // usable data.
  if (length < 2 || at + length > end) return 0;
  return length;
}

// From `at`, the first descriptor of `type`: its offset, or end when the walk
// reaches the end or a descriptor does not lie inside it.
std::size_t FindDescriptor(const std::uint8_t* data, std::size_t at, std::size_t end,
                           std::uint8_t type) {
  while (at < end) {
    const std::size_t length = DescriptorAt(data, at, end);
    if (length == 0) return end;
    if (data[at + 1] == type) return at;
    at += length;
  }
  return end;
}

}  // namespace

std::optional<AdapterInterface> ParseAdapterConfiguration(const std::uint8_t* data,
                                                          std::size_t size) {
  if (data == nullptr || size < kConfigurationSize) return std::nullopt;
  if (data[1] != kConfigurationType || data[0] < kConfigurationSize) return std::nullopt;
  const std::size_t total = plat::Le16(data + 2);
  if (total < kMinTotalLength) return std::nullopt;
  // Only what really came is walked, whatever wTotalLength claims.
  const std::size_t end = std::min(total, size);
  if (data[0] > end) return std::nullopt;

  std::size_t at = FindDescriptor(data, data[0], end, kInterfaceType);
  if (at == end) return std::nullopt;
  const std::size_t interfaceLength = data[at];
  if (interfaceLength < kInterfaceSize) return std::nullopt;
  AdapterInterface interface;
  interface.number = data[at + 2];
  const std::size_t declared = data[at + 4];
  if (declared == 0) return interface;
  if (declared > kMaxInterfaceEndpoints) return std::nullopt;

  // Other descriptors may lie between the interface and its first endpoint. With a 9-byte header,
  // a 9-byte interface and two 7-byte endpoints, the endpoints are read at 18 and 25, and end is
  // 32.
  at = FindDescriptor(data, at + interfaceLength, end, kEndpointType);
  if (at == end) return std::nullopt;
  for (std::size_t i = 0; i < declared; ++i) {
    const std::size_t length = DescriptorAt(data, at, end);
    // Also refuses a list cut short: if end is 25 in that example, the second lookup at 25 gives
    // length 0.
    if (length < kEndpointSize || data[at + 1] != kEndpointType) return std::nullopt;
    AdapterEndpoint endpoint;
    endpoint.address = data[at + 2];
    endpoint.attributes = data[at + 3];
    endpoint.maxPacketSize = plat::Le16(data + at + 4);
    interface.endpoints.push_back(endpoint);
    at += length;
  }
  return interface;
}

}  // namespace qbx::usb
