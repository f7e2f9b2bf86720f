#include "qbx/usb/usb_library.h"

#include <cstring>
#include <memory>
#include <new>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/helpers.h"
#include "qbx/driver/link_table.h"
#include "qbx/driver/transaction.h"
#include "qbx/usb/usb_transport.h"

namespace qbx::usb {

namespace drv = qbx::driver;

drv::DriverStatus InitUsbLink(std::uint16_t* handle, const drv::TransportConfig* config,
                              UsbHostState& host) {
  if (handle == nullptr) return drv::kNullHandlePointer;
  // Only the block's first four bytes are kept, and only two of them compared.
  UsbPortId portId{};
  if (config != nullptr) std::memcpy(portId.data(), config->bytes, portId.size());
  std::unique_ptr<UsbTransport> transport;
  try {
    transport = std::make_unique<UsbTransport>(portId, host);
  } catch (const std::bad_alloc&) {
    return drv::kNoResources;
  }
  drv::OpenSteps steps;
  steps.pauseBeforeVersionQuery = kVersionQueryPause;
  return drv::OpenLink(handle, std::move(transport), steps);
}

drv::DriverStatus ResetQbx(std::uint16_t handle, const std::uint8_t* mode) {
  const std::shared_ptr<drv::LinkState> state = drv::FindLink(handle);
  if (!state) return drv::kBadHandle;
  if (mode == nullptr) return drv::kBadResetMode;
  drv::FrameRecord frame{};
  switch (*mode) {
    case 0:
      // The adapter resets its USB side: it leaves the bus and comes back.
      // No acknowledgement is awaited and the transaction lock is not taken.
      drv::BeginCommand(frame, drv::kUnacknowledgedFrame, 0x60);
      drv::FinishCommand(frame);
      {
        const drv::DriverStatus sent = state->transport->Send(frame);
        drv::DelayMilliseconds(kResetReattachWait);
        return sent;
      }
    case 1:
      drv::BeginCommand(frame, drv::kCommandFrame, 0x61);
      drv::FinishCommand(frame);
      return state->transport->Send(frame);
    case 4:
    case 5:
      drv::BeginCommand(frame, drv::kCommandFrame, static_cast<std::uint8_t>(0x60 + *mode));
      drv::FinishCommand(frame);
      return drv::SendAdapterCommand(*state, &state->Ack(drv::FlagPair::kResetMode45), frame);
    default:
      return drv::kBadResetMode;
  }
}

}  // namespace qbx::usb
