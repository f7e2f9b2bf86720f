/*
 * Parses raw USB descriptor bytes into structs and builds the raw descriptors of a device with one
 * bulk endpoint each way. The parsers check size and type before reading fields and return nullopt
 * rather than a partly filled result. A configuration is walked as a chain of length-prefixed
 * descriptors, in which an endpoint belongs to the interface most recently seen.
 * MakeBulkDescriptorSet writes its configuration in that same order.
 */
#include "qbx/platform/usb_descriptors.h"

#include <algorithm>

#include "qbx/platform/byte_order.h"

namespace qbx::plat {

std::optional<UsbDeviceDescriptor> ParseUsbDeviceDescriptor(const std::uint8_t* data,
                                                            std::size_t size) {
  if (data == nullptr || size < kUsbDeviceDescriptorSize) return std::nullopt;
  // A descriptor that declares more than the standard size is accepted; the fields keep their
  // fixed offsets.
  if (data[0] < kUsbDeviceDescriptorSize || data[1] != kUsbDescriptorDevice) return std::nullopt;
  UsbDeviceDescriptor d;
  d.usbVersion = Le16(data + 2);
  d.deviceClass = data[4];
  d.deviceSubClass = data[5];
  d.deviceProtocol = data[6];
  d.maxPacketSize0 = data[7];
  d.vendorId = Le16(data + 8);
  d.productId = Le16(data + 10);
  d.deviceVersion = Le16(data + 12);
  // Bytes 14 to 16, the string indexes, are passed over.
  d.configurationCount = data[17];
  return d;
}

std::optional<UsbConfigurationDescriptor> ParseUsbConfiguration(const std::uint8_t* data,
                                                                std::size_t size) {
  if (data == nullptr || size < kUsbConfigurationHeaderSize) return std::nullopt;
  if (data[0] < kUsbConfigurationHeaderSize || data[1] != kUsbDescriptorConfiguration) {
    return std::nullopt;
  }
  UsbConfigurationDescriptor c;
  c.totalLength = Le16(data + 2);
  c.interfaceCount = data[4];
  c.value = data[5];
  c.attributes = data[7];
  c.maxPower = data[8];
  // The device's own total may promise more than the data stage returned; the
  // unread tail is not there to parse.
  const std::size_t end = std::min<std::size_t>(c.totalLength, size);
  // Also refuses a total smaller than the header itself, so the walk never starts past the end.
  if (end < data[0]) return std::nullopt;

  // Starts at the declared header length, so extra header bytes aren't taken for a descriptor.
  std::size_t pos = data[0];
  while (pos < end) {
    if (end - pos < 2) return std::nullopt;
    const std::uint8_t length = data[pos];
    const std::uint8_t type = data[pos + 1];
    // A length of 0 would keep pos in place forever. A descriptor cut off by end fails the whole
    // parse: with 9 header and 9 interface bytes in a 20-byte read, a 7-byte endpoint at 18 has
    // only 2 left.
    if (length < 2 || length > end - pos) return std::nullopt;
    const std::uint8_t* d = data + pos;
    if (type == kUsbDescriptorInterface) {
      if (length < kUsbInterfaceDescriptorSize) return std::nullopt;
      UsbInterfaceDescriptor i;
      i.number = d[2];
      i.alternate = d[3];
      i.declaredEndpoints = d[4];
      i.interfaceClass = d[5];
      i.interfaceSubClass = d[6];
      i.interfaceProtocol = d[7];
      // Each alternate setting becomes an entry of its own, even when the interface number
      // repeats.
      c.interfaces.push_back(std::move(i));
    } else if (type == kUsbDescriptorEndpoint) {
      // An endpoint ahead of the first interface has nothing to belong to, and back() on an empty
      // vector is undefined.
      if (length < kUsbEndpointDescriptorSize || c.interfaces.empty()) return std::nullopt;
      UsbEndpointDescriptor e;
      e.address = d[2];
      e.attributes = d[3];
      e.maxPacketSize = Le16(d + 4);
      e.interval = d[6];
      c.interfaces.back().endpoints.push_back(e);
    }
    // Steps by the declared length, which also skips descriptor types not handled here.
    pos += length;
  }
  return c;
}

UsbDescriptorSet MakeBulkDescriptorSet(std::uint16_t vendorId, std::uint16_t productId,
                                       std::uint8_t outEndpoint, std::uint8_t inEndpoint,
                                       std::uint16_t maxPacketSize) {
  UsbDescriptorSet set;
  auto& dev = set.device;
  // The first byte is the descriptor's own length; the pieces appended below must add up to 18.
  dev = {18, kUsbDescriptorDevice};
  PutLe16(dev, 0x0200);                           // USB 2.0
  dev.insert(dev.end(), {0xFF, 0x00, 0x00, 64});  // vendor-specific class, EP0 64 bytes
  PutLe16(dev, vendorId);
  PutLe16(dev, productId);
  PutLe16(dev, 0x0100);                 // device release
  dev.insert(dev.end(), {0, 0, 0, 1});  // no strings, one configuration

  std::vector<std::uint8_t> cfg = {9, kUsbDescriptorConfiguration};
  // 9 + 9 + 2 * 7 = 32, which must match the bytes appended below because readers use it as the
  // length of the whole chain.
  const std::uint16_t total = static_cast<std::uint16_t>(
      kUsbConfigurationHeaderSize + kUsbInterfaceDescriptorSize + 2 * kUsbEndpointDescriptorSize);
  PutLe16(cfg, total);
  cfg.insert(cfg.end(), {1, 1, 0, 0x80, 50});  // one interface, value 1, bus powered, 100 mA
  cfg.insert(cfg.end(), {9, kUsbDescriptorInterface, 0, 0, 2, 0xFF, 0, 0, 0});
  // Forces the direction bit whatever the caller passed: 0x81 as outEndpoint becomes 0x01, and 2
  // as inEndpoint becomes 0x82.
  for (std::uint8_t ep : {static_cast<std::uint8_t>(outEndpoint & 0x7F),
                          static_cast<std::uint8_t>(inEndpoint | 0x80)}) {
    // Attribute 0x02 marks a bulk endpoint.
    cfg.insert(cfg.end(), {7, kUsbDescriptorEndpoint, ep, 0x02});
    PutLe16(cfg, maxPacketSize);
    cfg.push_back(0);
  }
  set.configurations.push_back(std::move(cfg));
  return set;
}

}  // namespace qbx::plat
