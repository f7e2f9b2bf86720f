#pragma once
// The process-wide table of open links (one per driver library instance): eight
// slots, the handle of a link being its slot + 1.
#include <cstdint>
#include <memory>

#include "qbx/driver/link_state.h"
#include "qbx/driver/status.h"

namespace qbx::driver {

inline constexpr std::uint16_t kLinkSlots = 8;

// Puts the state into the first empty slot and writes its handle: kSuccess;
// kNoLinkState for a null state; kNoResources when all slots are taken.
DriverStatus RegisterLink(std::uint16_t* handle, std::shared_ptr<LinkState> state);
// Empties the handle's slot: kSuccess, or kBadHandle.
DriverStatus UnregisterLink(std::uint16_t handle);
// The state of a handle; null (the caller answers kBadHandle) for 0, above 8 or an
// empty slot. The reference keeps the state alive while an export uses it.
std::shared_ptr<LinkState> FindLink(std::uint16_t handle);
// The first occupied slot's state, and the next occupied one after a state's slot;
// null when there is none.
std::shared_ptr<LinkState> FirstLink();
std::shared_ptr<LinkState> NextLink(const LinkState& state);

}  // namespace qbx::driver
