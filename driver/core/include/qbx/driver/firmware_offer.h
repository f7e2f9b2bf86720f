#pragma once
// The firmware-update offer at link open. It is the last step of opening a new
// link whose adapter answered the version query; until the offer is built it never
// offers anything.
#include <cstdint>

namespace qbx::driver {

enum class FirmwareOffer {
  kNone,            // no offer made, or the user declined: the link stays open
  kUpdaterStarted,  // the link was closed and the updater started: the open answers 1
};

FirmwareOffer OfferFirmwareUpdate(const char* versionText, std::uint16_t handle,
                                  std::int16_t portNumber, bool viaModem);

}  // namespace qbx::driver
