#pragma once
// Standard USB descriptors: parsing what a device returned (outside input, so
// every step is bounded by what really came) and building the descriptor set
// of a simple bulk device for virtual devices.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qbx::plat {

inline constexpr std::uint8_t kUsbDescriptorDevice = 1;
inline constexpr std::uint8_t kUsbDescriptorConfiguration = 2;
inline constexpr std::uint8_t kUsbDescriptorString = 3;
inline constexpr std::uint8_t kUsbDescriptorInterface = 4;
inline constexpr std::uint8_t kUsbDescriptorEndpoint = 5;

inline constexpr std::uint8_t kUsbRequestTypeStandardIn = 0x80;
inline constexpr std::uint8_t kUsbRequestGetDescriptor = 6;

inline constexpr std::size_t kUsbDeviceDescriptorSize = 18;
inline constexpr std::size_t kUsbConfigurationHeaderSize = 9;
inline constexpr std::size_t kUsbInterfaceDescriptorSize = 9;
inline constexpr std::size_t kUsbEndpointDescriptorSize = 7;

struct UsbDeviceDescriptor {
  std::uint16_t usbVersion = 0;
  std::uint8_t deviceClass = 0;
  std::uint8_t deviceSubClass = 0;
  std::uint8_t deviceProtocol = 0;
  std::uint8_t maxPacketSize0 = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t deviceVersion = 0;
  std::uint8_t configurationCount = 0;
};

// Needs 18 bytes of descriptor type 1 with bLength 18 or more.
std::optional<UsbDeviceDescriptor> ParseUsbDeviceDescriptor(const std::uint8_t* data,
                                                            std::size_t size);

struct UsbEndpointDescriptor {
  std::uint8_t address = 0;
  std::uint8_t attributes = 0;
  std::uint16_t maxPacketSize = 0;
  std::uint8_t interval = 0;

  bool IsIn() const { return (address & 0x80) != 0; }
  bool IsBulk() const { return (attributes & 0x03) == 2; }
};

struct UsbInterfaceDescriptor {
  std::uint8_t number = 0;
  std::uint8_t alternate = 0;
  std::uint8_t declaredEndpoints = 0;  // bNumEndpoints as the device wrote it
  std::uint8_t interfaceClass = 0;
  std::uint8_t interfaceSubClass = 0;
  std::uint8_t interfaceProtocol = 0;
  // Endpoint descriptors that follow it, in order (class-specific ones between
  // are skipped).
  std::vector<UsbEndpointDescriptor> endpoints;
};

struct UsbConfigurationDescriptor {
  std::uint16_t totalLength = 0;  // wTotalLength as the device wrote it
  std::uint8_t interfaceCount = 0;
  std::uint8_t value = 0;
  std::uint8_t attributes = 0;
  std::uint8_t maxPower = 0;
  std::vector<UsbInterfaceDescriptor> interfaces;
};

// Walks a configuration within min(wTotalLength, size): each descriptor must
// have bLength of at least 2 and end inside that range, an interface
// descriptor needs 9 bytes, an endpoint descriptor 7 and an interface before
// it. nullopt when any of this fails or the header is not a configuration.
std::optional<UsbConfigurationDescriptor> ParseUsbConfiguration(const std::uint8_t* data,
                                                                std::size_t size);

// Raw descriptors of a device, served as they are (malformed ones included).
struct UsbDescriptorSet {
  std::vector<std::uint8_t> device;
  // By configuration index: each one whole, header first.
  std::vector<std::vector<std::uint8_t>> configurations;
};

// A device with one configuration (value 1) holding interface 0 with a bulk
// OUT endpoint and then a bulk IN endpoint.
UsbDescriptorSet MakeBulkDescriptorSet(std::uint16_t vendorId, std::uint16_t productId,
                                       std::uint8_t outEndpoint = 0x01,
                                       std::uint8_t inEndpoint = 0x82,
                                       std::uint16_t maxPacketSize = 64);

}  // namespace qbx::plat
