#include <mutex>

#include "qbx/driver/firmware_offer.h"
#include "qbx/driver/helpers.h"
#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"

namespace qbx::driver {

namespace {

// Opens and closes of one library run one at a time. Recursive: the firmware
// offer closes the link its open has just made.
std::recursive_mutex& OpenCloseMutex() {
  static std::recursive_mutex m;
  return m;
}

}  // namespace

DriverStatus OpenLink(std::uint16_t* handle, std::unique_ptr<AdapterTransport> transport,
                      const OpenSteps& steps) {
  if (handle == nullptr) return kNullHandlePointer;
  if (!transport) return kNoResources;
  std::lock_guard<std::recursive_mutex> serial(OpenCloseMutex());

  // An open link on the same port is shared.
  for (auto link = FirstLink(); link; link = NextLink(*link)) {
    switch (transport->MatchPort(*link->transport)) {
      case PortMatch::kSame:
        ++link->referenceCount;
        *handle = link->handle.load();
        return kSuccess;
      case PortMatch::kClash:
        return kPortClash;
      case PortMatch::kOther:
        break;
    }
  }

  std::shared_ptr<LinkState> state = NewLinkState();
  if (!state) return kNoResources;
  // The objects the decoder uses exist before the transport's receive side can
  // hand it a frame.
  if (CreateLinkObjects(*state) != kSuccess) {
    DestroyLinkState(state);
    return kNoResources;
  }
  state->framesCarryChecksum = transport->FramesCarryChecksum();
  state->transport = std::move(transport);
  if (const DriverStatus opened = state->transport->Open(*state); opened != kSuccess) {
    DestroyLinkState(state);
    return opened;
  }

  std::uint16_t newHandle = 0;
  if (RegisterLink(&newHandle, state) != kSuccess) {
    // All slots taken: nothing of the attempt remains (the open's answer is
    // the one the caller gets, not the close's).
    static_cast<void>(state->transport->Close());
    DestroyLinkState(state);
    return kNoResources;
  }
  state->handle.store(newHandle);
  state->referenceCount = 1;

  if (steps.pauseBeforeVersionQuery > 0) {
    DelayMilliseconds(static_cast<std::uint32_t>(steps.pauseBeforeVersionQuery));
  }
  char version[kAdapterVersionTextSize] = "0";
  DriverStatus asked = CheckDataLink(*state, version);
  if (asked != kSuccess && steps.versionRetryDelay >= 0) {
    DelayMilliseconds(static_cast<std::uint32_t>(steps.versionRetryDelay));
    asked = CheckDataLink(*state, version);
  }
  // A link whose adapter does not answer the version query stays open.
  if (asked == kSuccess &&
      OfferFirmwareUpdate(version, newHandle, state->transport->PortNumber(),
                          state->transport->ViaModem()) == FirmwareOffer::kUpdaterStarted) {
    return kNoAnswer;
  }
  *handle = newHandle;
  return kSuccess;
}

DriverStatus RestoreCommLink(std::uint16_t handle) {
  std::lock_guard<std::recursive_mutex> serial(OpenCloseMutex());
  std::shared_ptr<LinkState> state = FindLink(handle);
  if (!state) return kBadHandle;
  if (state->referenceCount > 1) {
    --state->referenceCount;
    return kSuccess;
  }
  state->referenceCount = 0;
  // The handle was found above, so it is registered; and the link goes
  // whatever its transport's close answers.
  static_cast<void>(UnregisterLink(handle));
  // Close ends the receive thread before the state can go.
  static_cast<void>(state->transport->Close());
  DestroyLinkState(state);
  return kSuccess;
}

DriverStatus RestoreUSBLink(std::uint16_t handle) {
  const DriverStatus result = RestoreCommLink(handle);
  DelayMilliseconds(50);
  return result;
}

DriverStatus SetDecodeCallback(std::uint16_t handle, DecodeHook hook) {
  const std::shared_ptr<LinkState> state = FindLink(handle);
  if (!state) return kBadHandle;
  state->decodeHook.store(hook);
  return kSuccess;
}

}  // namespace qbx::driver
