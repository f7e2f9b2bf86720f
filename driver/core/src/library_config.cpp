#include "qbx/driver/library_config.h"

#include <mutex>

namespace qbx::driver {

namespace {

std::mutex gConfigMutex;
// A library that never sets its configuration behaves as the USB library.
LibraryConfig gConfig = kUsbLibrary;

}  // namespace

void SetLibraryConfig(const LibraryConfig& config) {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  gConfig = config;
}

LibraryConfig CurrentLibraryConfig() {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  return gConfig;
}

}  // namespace qbx::driver
