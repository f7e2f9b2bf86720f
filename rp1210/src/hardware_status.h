#pragma once
// What RP1210_GetHardwareStatus and RP1210_ReadDetailedVersion report: the
// 16-byte status block and the three version texts, both from the adapter's
// version text as CheckDataLink gives it now.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats.h"

namespace qbx::rp1210 {

struct ClientRecord;

inline constexpr int kHardwareStatusSize = 16;
// Every detailed-version output fits the 17-byte buffers callers give.
inline constexpr std::size_t kVersionOutputMax = 16;

using HardwareStatusBlock = std::array<std::uint8_t, kHardwareStatusSize>;

// The block for a client of a context of `kind` on a device with these
// DeviceParams, sharing it with `clients` clients, from the adapter's version
// text.
HardwareStatusBlock BuildHardwareStatus(ProtocolKind kind, std::string_view deviceParams,
                                        int clients, std::string_view versionText);

struct DetailedVersion {
  std::string api;       // "2.00"
  std::string dll;       // "5.55 <driver version>"
  std::string firmware;  // "<interface level> <firmware version>"
};
// Each text at most kVersionOutputMax characters.
DetailedVersion BuildDetailedVersion(std::string_view versionText);

// The exports' work for a pinned client (whose fault and arguments the export
// checked): 0 or 142. The block is zeroed first; the version outputs are
// written only on success.
short ReadHardwareStatus(ClientRecord& client, std::uint8_t* block);
short ReadDetailedVersion(ClientRecord& client, char* api, char* dll, char* firmware);

}  // namespace qbx::rp1210
