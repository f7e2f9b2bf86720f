#include "qbx/driver/firmware_offer.h"

namespace qbx::driver {

// The offer (registry values, the timed message box, the updater's start) comes
// with the firmware-update work; until then an open never offers an update.
FirmwareOffer OfferFirmwareUpdate(const char* /*versionText*/, std::uint16_t /*handle*/,
                                  std::int16_t /*portNumber*/, bool /*viaModem*/) {
  return FirmwareOffer::kNone;
}

}  // namespace qbx::driver
