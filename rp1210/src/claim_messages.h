#pragma once
// The address claim's messages on the bus: Address Claimed and the request
// for it, and how two NAMEs rank. Shared by the claims (address_claim.cpp,
// which defines these), their objects' filters and the monitor.
#include <cstdint>
#include <vector>

#include "formats.h"

namespace qbx::rp1210 {

// Address Claimed: PGN 0xEE00 at priority 6, data = the NAME.
inline constexpr std::uint8_t kAddressClaimedFormat = 0xEE;
inline constexpr std::uint8_t kRequestFormat = 0xEA;
inline constexpr std::uint8_t kClaimPriority = 6;

// The NAME as a number: its first byte is the least significant. The lower
// number has the higher priority.
std::uint64_t NameNumber(const J1939Name& name);
// True when challenger takes an address from holder; equal NAMEs leave it.
bool NameOutranks(const J1939Name& challenger, const J1939Name& holder);

// The Address Claimed send message of address with name, to destination.
std::vector<std::uint8_t> AddressClaimedMessage(std::uint8_t address, const J1939Name& name,
                                                std::uint8_t destination);

}  // namespace qbx::rp1210
