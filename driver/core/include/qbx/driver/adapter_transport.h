#pragma once
// The seam between the driver core and one transport (USB, serial RTS/CTS, serial
// DSR/DTR). A transport object is made by its library's open export with the
// caller's port parameters; the core's link-open procedure decides whether the
// port is already open, then opens it for a new link and keeps it in the link's
// state until the last close.
#include <cstdint>
#include <mutex>

#include "qbx/driver/driver_records.h"
#include "qbx/driver/status.h"

namespace qbx::driver {

struct LinkState;

// How a port about to be opened relates to one that is open.
enum class PortMatch {
  kOther,  // a different port
  kSame,   // the same port with the same settings: the link is shared
  kClash,  // the same port with other settings: the open answers 35
};

class AdapterTransport {
 public:
  virtual ~AdapterTransport() = default;
  AdapterTransport() = default;
  AdapterTransport(const AdapterTransport&) = delete;
  AdapterTransport& operator=(const AdapterTransport&) = delete;

  // Opens the device for `state`. From then on the transport's receive thread
  // hands every complete adapter frame to DecodeMessage(state, frame). On failure
  // the transport has released whatever it created and answers its code.
  virtual DriverStatus Open(LinkState& state) = 0;
  // Stops the transport's threads and waits for them to end: when Close returns,
  // no decoder call for this link runs or will run. Called once, at the last close.
  virtual DriverStatus Close() = 0;
  // Hands a completed frame (count includes the checksum byte) to the writer and
  // returns without waiting for any acknowledgement; the frame is copied before
  // Send returns.
  virtual DriverStatus Send(const FrameRecord& frame) = 0;
  // The same frame with no acknowledgement wait, serialised with the acknowledged
  // commands (a command transaction without flags, on this thread or on the
  // transport's asynchronous-transmit thread). The frame is copied before it returns.
  virtual DriverStatus SendOnly(const FrameRecord& frame) = 0;

  // Compares this (not yet opened) transport's port with that of an open link.
  virtual PortMatch MatchPort(const AdapterTransport& open) const = 0;
  // Whether adapter frames handed to the decoder end with their checksum byte
  // (serial) or not (USB).
  virtual bool FramesCarryChecksum() const = 0;
  // The port number given to the firmware updater: 0 for USB, the COM number
  // for serial ports; and whether the link runs through a modem.
  virtual std::int16_t PortNumber() const { return 0; }
  virtual bool ViaModem() const { return false; }

  // One acknowledged command per adapter at a time: held from before the first
  // send of a command to after its last wait.
  std::mutex& TransactionLock() { return transactionLock_; }

 private:
  std::mutex transactionLock_;
};

}  // namespace qbx::driver
