#pragma once
// The adapter's configuration as the host layer accepts it: the first
// interface of configuration 0 and the endpoint descriptors that follow it.
// What the device returns is outside input: every descriptor must have a
// length of at least 2 and end inside the bytes that really came (and inside
// wTotalLength).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qbx::usb {

// More endpoints than an interface may have: refused.
inline constexpr std::size_t kMaxInterfaceEndpoints = 32;

struct AdapterEndpoint {
  std::uint8_t address = 0;
  std::uint8_t attributes = 0;
  std::uint16_t maxPacketSize = 0;
  bool IsIn() const { return (address & 0x80) != 0; }
};

struct AdapterInterface {
  std::uint8_t number = 0;
  // As many as the interface declares, in descriptor order; none is accepted
  // (the device is then used without pipes).
  std::vector<AdapterEndpoint> endpoints;
};

// Accepts a configuration descriptor (type 2, at least 9 bytes, wTotalLength at
// least 18) whose first interface descriptor (at least 9 bytes) declares at
// most 32 endpoints, the first of which is the first endpoint descriptor after
// it and each further one the descriptor right after the previous (type 5, at
// least 7 bytes). The walk ends at min(wTotalLength, size).
std::optional<AdapterInterface> ParseAdapterConfiguration(const std::uint8_t* data,
                                                          std::size_t size);

}  // namespace qbx::usb
