#pragma once
// Links: opening (the procedure every transport's open export follows), sharing,
// closing, the version query, the decode hook, and the answer of exports a
// driver library does not offer.
#include <cstdint>
#include <memory>

#include "qbx/driver/adapter_transport.h"
#include "qbx/driver/link_state.h"
#include "qbx/driver/status.h"
#include "qbx/platform/clock.h"

namespace qbx::driver {

// The transport-specific pacing of the version query at open.
struct OpenSteps {
  // Pause between registering the link and the version query (USB: 25 ms).
  plat::Millis pauseBeforeVersionQuery = 0;
  // When the first version query fails, ask once more after this long (RTS/CTS:
  // 3000 ms); negative: no second query.
  plat::Millis versionRetryDelay = -1;
};

// Opens a link on `transport` (made with the caller's port parameters, not yet
// open), or shares the open link of the same port. Answers kSuccess with the
// handle written; kNullHandlePointer; kPortClash; kNoResources (also when all
// eight slots are taken: nothing remains of the attempt); the transport's open
// failure; or kNoAnswer when the firmware-update offer closed the new link.
DriverStatus OpenLink(std::uint16_t* handle, std::unique_ptr<AdapterTransport> transport,
                      const OpenSteps& steps);

// Drops one reference of the link; the last one closes the transport (its
// receive thread has ended when Close returns) and frees the state.
DriverStatus RestoreCommLink(std::uint16_t handle);
// As RestoreCommLink, then a 50 ms pause.
DriverStatus RestoreUSBLink(std::uint16_t handle);

// Asks the adapter for its version text and gives the caller (at least 128
// bytes) the text with its second field replaced by the driver version "10.01";
// notes the adapter buffer size from its ",BUF" field. Answers kSuccess; kNoAnswer
// with the caller's text untouched; kBadHandle; or a transaction's code.
DriverStatus CheckDataLink(std::uint16_t handle, char* text);
DriverStatus CheckDataLink(LinkState& state, char* text);

inline constexpr std::size_t kAdapterVersionTextSize = 128;
inline constexpr const char* kDriverVersionField = "10.01";

// Builds the caller's version text (at most 127 characters and a NUL) from the
// adapter's text: only positions 0-119 of it are copied. When the text holds
// ",BUF" followed by digits, *bufferSize receives the number and the result is
// true; otherwise *bufferSize is left alone.
bool RewriteVersionText(const char* received, char (&out)[kAdapterVersionTextSize],
                        std::int32_t* bufferSize);

// Installs (or, with null, removes) the hook that receives every frame instead of
// the decoder.
DriverStatus SetDecodeCallback(std::uint16_t handle, DecodeHook hook);

// The answer of exports a driver library does not offer.
inline constexpr DriverStatus NotAvailable() {
  return kNotAvailable;
}

}  // namespace qbx::driver
