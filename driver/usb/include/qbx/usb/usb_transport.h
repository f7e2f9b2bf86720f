#pragma once
// The USB link layer: the driver core's transport over the host layer. Per
// open link a port record with three threads: a writer that puts queued frames
// on the OUT pipe, and two receive threads that share the reading (adapter
// frames cut from the IN pipe into the link's receive ring) and the dispatching
// (each frame handed to the core's decoder) as ReceiveRoles says. Every
// callback of the core on a USB link runs on one of the receive threads, one
// callback at a time.
#include <array>
#include <cstdint>
#include <memory>

#include "qbx/driver/adapter_transport.h"
#include "qbx/driver/link_state.h"
#include "qbx/platform/clock.h"
#include "qbx/usb/host_layer.h"

namespace qbx::usb {

// How long UsbSend waits for room in a full transmit queue before it answers
// kNoAnswer: about one write time-out, after which the writer has freed a slot
// unless the adapter takes nothing.
inline constexpr plat::Millis kTransmitQueueWait = 300;
// Wait of the reader after a failed read, so a device that cannot deliver does
// not keep it spinning.
inline constexpr plat::Millis kReadRetryPause = 100;

// The four bytes of the block given to the link-open export; links whose first
// two bytes agree are one link.
using UsbPortId = std::array<std::uint8_t, 4>;

struct UsbPortRecord;

class UsbTransport final : public driver::AdapterTransport {
 public:
  UsbTransport(UsbPortId portId, UsbHostState& host);
  ~UsbTransport() override;

  // Brings the host layer up (1 when no adapter is ready, the named mutex is
  // owned elsewhere, or the layer already serves another link) and starts the
  // threads (31 when one does not start).
  driver::DriverStatus Open(driver::LinkState& state) override;
  // Stops the host layer first, then the threads, and joins them; on a
  // receive thread itself (a callback closing its link) that thread is left to
  // end by itself once the callback returns.
  driver::DriverStatus Close() override;
  // UsbSend: 19 while the adapter is removed; 5 for a count outside 5..4200;
  // 1 when the queue stays full or the link is closed; else the frame without
  // its checksum byte is queued for the writer.
  driver::DriverStatus Send(const driver::FrameRecord& frame) override;
  driver::DriverStatus SendOnly(const driver::FrameRecord& frame) override;
  driver::PortMatch MatchPort(const driver::AdapterTransport& open) const override;
  bool FramesCarryChecksum() const override { return false; }

  const UsbPortId& PortId() const { return portId_; }

  struct Counters {
    std::uint64_t framesDecoded = 0;
    // Frames the ring refused (a length field that disagrees with the frame's
    // size); a full ring drops nothing, its reader waits (ringWaits).
    std::uint64_t ringDrops = 0;
    std::uint64_t ringWaits = 0;
    // Times a dispatch held the reading thread so long that the other receive
    // thread took the reading over.
    std::uint64_t readTakeOvers = 0;
    std::uint64_t skippedBytes = 0;
    std::uint64_t rejectedHeaders = 0;
    std::uint64_t writeFailures = 0;
  };
  Counters GetCounters() const;

 private:
  UsbPortId portId_;
  UsbHostState& host_;
  // Shared with the threads, so a receive thread left to end by itself still has it.
  std::shared_ptr<UsbPortRecord> record_;
};

}  // namespace qbx::usb
