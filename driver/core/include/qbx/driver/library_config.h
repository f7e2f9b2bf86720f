#pragma once
// The two constants in which the driver libraries differ. Each library sets its
// configuration once when it is loaded; a link takes the configuration in force
// when it is created, so tests can run links of all three settings in one process.
#include "qbx/platform/clock.h"

namespace qbx::driver {

struct LibraryConfig {
  const char* name;
  // Every acknowledgement wait, answer wait and state-mutex wait of the core.
  plat::Millis responseTimeout;
  // Sends of one command in all (the first one included).
  int commandAttempts;
};

inline constexpr LibraryConfig kUsbLibrary{"QBXU2K", 500, 1};
inline constexpr LibraryConfig kRtsCtsLibrary{"QBXH32", 1000, 2};
inline constexpr LibraryConfig kDsrDtrLibrary{"QBXS32", 333, 3};

void SetLibraryConfig(const LibraryConfig& config);
LibraryConfig CurrentLibraryConfig();

}  // namespace qbx::driver
