#include "qbx/driver/link_table.h"

#include <array>
#include <mutex>

namespace qbx::driver {

namespace {

// Opens and closes are serialised by their callers; the lock keeps the slots
// consistent for the exports that look links up meanwhile.
std::mutex gTableMutex;
std::array<std::shared_ptr<LinkState>, kLinkSlots> gSlots;

}  // namespace

DriverStatus RegisterLink(std::uint16_t* handle, std::shared_ptr<LinkState> state) {
  if (!state) return kNoLinkState;
  std::lock_guard<std::mutex> lock(gTableMutex);
  for (std::uint16_t slot = 0; slot < kLinkSlots; ++slot) {
    if (!gSlots[slot]) {
      gSlots[slot] = std::move(state);
      if (handle) *handle = static_cast<std::uint16_t>(slot + 1);
      return kSuccess;
    }
  }
  return kNoResources;
}

DriverStatus UnregisterLink(std::uint16_t handle) {
  if (handle == 0 || handle > kLinkSlots) return kBadHandle;
  std::shared_ptr<LinkState> released;
  {
    std::lock_guard<std::mutex> lock(gTableMutex);
    if (!gSlots[handle - 1]) return kBadHandle;
    released.swap(gSlots[handle - 1]);
  }
  return kSuccess;
}

std::shared_ptr<LinkState> FindLink(std::uint16_t handle) {
  if (handle == 0 || handle > kLinkSlots) return nullptr;
  std::lock_guard<std::mutex> lock(gTableMutex);
  return gSlots[handle - 1];
}

std::shared_ptr<LinkState> FirstLink() {
  std::lock_guard<std::mutex> lock(gTableMutex);
  for (const auto& slot : gSlots) {
    if (slot) return slot;
  }
  return nullptr;
}

std::shared_ptr<LinkState> NextLink(const LinkState& state) {
  std::lock_guard<std::mutex> lock(gTableMutex);
  std::size_t i = 0;
  while (i < gSlots.size() && gSlots[i].get() != &state) ++i;
  // A state no longer in the table has no next link: a walk then ends.
  for (++i; i < gSlots.size(); ++i) {
    if (gSlots[i]) return gSlots[i];
  }
  return nullptr;
}

}  // namespace qbx::driver
