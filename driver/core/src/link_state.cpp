/*
 * Builds and releases the shared state of a link, and maps a link type and direction to the
 * mailbox table inside it. OpenLink creates the state first and its objects next, before the
 * transport can deliver frames. The decoder then picks its records through the table lookups,
 * whose pointers stay valid only while the state lives.
 */
#include "qbx/driver/link_state.h"

#include <new>

namespace qbx::driver {

// The configuration is fetched once here, so a later SetLibraryConfig reaches only links created
// afterwards.
LinkState::LinkState() : config(CurrentLibraryConfig()) {}

LinkState::~LinkState() = default;

std::shared_ptr<LinkState> NewLinkState() {
  try {
    return std::make_shared<LinkState>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

DriverStatus CreateLinkObjects(LinkState& state) {
  try {
    // Assigned only once construction succeeds, so a failure leaves the previous pointer
    // untouched.
    state.objects = std::make_unique<LinkObjects>();
  } catch (const std::exception&) {
    return kNoResources;
  }
  return kSuccess;
}

void DestroyLinkState(std::shared_ptr<LinkState>& state) {
  // Drops just the caller's reference; a holder from FindLink keeps the state alive until it lets
  // go.
  state.reset();
}

MailBoxTable* StandardTable(LinkState& state, std::uint8_t linkType, bool transmit) {
  if (IsStandardCanType(linkType)) {
    const int channel = CanChannelOf(linkType);
    return transmit ? &state.canTransmit[channel] : &state.canReceive[channel];
  }
  if (IsJ1708Type(linkType)) return transmit ? &state.j1708Transmit : &state.j1708Receive;
  if (linkType == kJ1850Type) return transmit ? &state.j1850Transmit : &state.j1850Receive;
  // Null lets the decoder try ExtTable next.
  return nullptr;
}

MailBoxTableExt* ExtTable(LinkState& state, std::uint8_t linkType, bool transmit) {
  if (IsExtCanType(linkType)) {
    const int channel = CanChannelOf(linkType);
    return transmit ? &state.extCanTransmit[channel] : &state.extCanReceive[channel];
  }
  if (IsType1213(linkType)) return transmit ? &state.ext1213Transmit : &state.ext1213Receive;
  return nullptr;
}

std::array<std::uint16_t, kMailBoxesPerTable>* ExtReceiveCapacity(LinkState& state,
                                                                  std::uint8_t linkType) {
  if (IsExtCanType(linkType)) return &state.extReceiveCapacity[CanChannelOf(linkType)];
  // Index 4 serves the 1213 types, while CAN types use their channel number.
  if (IsType1213(linkType)) return &state.extReceiveCapacity[4];
  return nullptr;
}

void ClearLoadingMailBox(LinkState& state) {
  if (!state.objects) {
    state.loadingMailBoxNumber.store(kNoMailBoxNumber);
    return;
  }
  {
    // Under the mutex, so a decoder between its look and its wait cannot miss it.
    std::lock_guard<std::mutex> lk(state.objects->loadEndMutex);
    state.loadingMailBoxNumber.store(kNoMailBoxNumber);
  }
  state.objects->loadEnded.notify_all();
}

}  // namespace qbx::driver
