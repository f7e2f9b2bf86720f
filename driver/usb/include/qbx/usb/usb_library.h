#pragma once
// The USB driver library's own exports, as functions the export bodies and
// the tests call: the link-open export and the USB forms of ResetQBX and
// SetBaudRate.
#include <cstdint>

#include "qbx/driver/driver_records.h"
#include "qbx/driver/link.h"
#include "qbx/driver/status.h"
#include "qbx/platform/clock.h"
#include "qbx/usb/host_layer.h"

namespace qbx::usb {

// Pause between registering a new link and asking the adapter for its version.
inline constexpr plat::Millis kVersionQueryPause = 25;
// The wait after a mode-0 reset: the adapter leaves the bus and comes back.
inline constexpr std::uint32_t kResetReattachWait = 5000;

// Opens (or shares, when the first two bytes of the block agree with an open
// link's) a USB link on `host`: 34 for a null handle pointer; 1 when no adapter
// can be had; the link-open procedure's other answers.
driver::DriverStatus InitUsbLink(std::uint16_t* handle, const driver::TransportConfig* config,
                                 UsbHostState& host);

// Mode 0: 0xC0/0x60 handed straight to the transport, then the 5000 ms wait;
// mode 1: 0x80/0x61 likewise without the wait; modes 4 and 5: 0x64/0x65 as an
// acknowledged command. 33 for a bad handle, 49 for another mode (or none).
driver::DriverStatus ResetQbx(std::uint16_t handle, const std::uint8_t* mode);

}  // namespace qbx::usb
