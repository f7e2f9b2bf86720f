#pragma once
// The operating-system version the system sees.
#include <cstdint>

namespace qbx::plat {

inline constexpr std::uint32_t kPlatformNt = 2;

struct OsVersion {
  std::uint32_t platformId = kPlatformNt;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

// Always the NT family, version 10.0 (build 19045). Code written for Windows
// branches on the version: NT 5.1/5.2 get the old serial FIFO handling and
// 6.x the "runas" elevation; on Linux neither applies, and 10.0 takes the
// plain path of a current system.
OsVersion GetOsVersion();

}  // namespace qbx::plat
