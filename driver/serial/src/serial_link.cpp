/*
 * Opens serial links and carries out the two operations that need a serial transport, adapter
 * reset and baud change. Opening builds the transport of the chosen discipline and hands it to the
 * common open sequence. The other two find the link by its handle, get the serial transport out of
 * it and pass the work on. A baud change keeps a fixed order: adapter told, host port switched,
 * pause, link check.
 */
#include "qbx/serial/serial_link.h"

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/command_codes.h"
#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"
#include "qbx/driver/transaction.h"
#include "qbx/serial/dsr_dtr_transport.h"
#include "qbx/serial/rts_cts_transport.h"

namespace qbx::serial {

namespace drv = qbx::driver;

namespace {

SerialTransport* SerialTransportOf(drv::LinkState& state) {
  // Null when the link's transport is not a serial one, which callers answer with kNotAvailable.
  // The link keeps ownership, so the pointer is good only while its state is held.
  return dynamic_cast<SerialTransport*>(state.transport.get());
}

}  // namespace

std::unique_ptr<SerialTransport> MakeTransport(Discipline discipline,
                                               const drv::TransportConfig& config) {
  if (discipline == Discipline::kRtsCts) return std::make_unique<RtsCtsTransport>(config);
  return std::make_unique<DsrDtrTransport>(config);
}

drv::DriverStatus InitCommLink(Discipline discipline, std::uint16_t* handle,
                               const drv::TransportConfig* config) {
  if (handle == nullptr) return drv::kNullHandlePointer;
  if (config == nullptr) return drv::kTransportObjects;
  drv::OpenSteps steps;
  if (discipline == Discipline::kRtsCts) steps.versionRetryDelay = kRtsCtsVersionRetry;
  return drv::OpenLink(handle, MakeTransport(discipline, *config), steps);
}

drv::DriverStatus ResetQBX(std::uint16_t handle, const std::uint8_t* mode) {
  // Holding the shared pointer keeps the state alive until the reset returns, even if the link is
  // closed meanwhile.
  const std::shared_ptr<drv::LinkState> state = drv::FindLink(handle);
  if (!state) return drv::kBadHandle;
  if (mode == nullptr) return drv::kBadResetMode;
  SerialTransport* transport = SerialTransportOf(*state);
  if (!transport) return drv::kNotAvailable;
  return transport->ResetAdapter(*state, *mode);
}

drv::DriverStatus SetBaudRate(std::uint16_t handle, const std::uint8_t* rates) {
  const std::shared_ptr<drv::LinkState> state = drv::FindLink(handle);
  if (!state) return drv::kBadHandle;
  // Host index into the baud table; the adapter's code follows its numbering
  // (5: 115200, 6: 230400).
  if (rates == nullptr || rates[0] > kMaxHostBaudIndex || (rates[1] != 5 && rates[1] != 6)) {
    return drv::kBadBaudArguments;
  }
  SerialTransport* transport = SerialTransportOf(*state);
  if (!transport) return drv::kNotAvailable;

  drv::FrameRecord frame{};
  drv::BeginCommand(frame, drv::kCommandFrame, drv::kCodeSetBaudRate);
  // A rates[1] of 5 goes out as 1 and 6 as 2; rates[0] concerns the host port alone and is not
  // sent.
  drv::AppendByte(frame, rates[1] == 5 ? 1 : 2);
  drv::FinishCommand(frame);
  // Acknowledged at the old rate.
  const drv::DriverStatus told =
      drv::SendAdapterCommand(*state, &state->Ack(drv::FlagPair::kSetBaudRate), frame);
  if (told != drv::kSuccess) return told;

  // The block's baud byte keeps the rate of the open: a later open of the port
  // is compared with that one.
  const drv::DriverStatus switched = transport->SetHostBaud(rates[0]);
  // Runs before the result is looked at, so a failed switch is also reported only after the pause.
  plat::Delay(kBaudSwitchPause);
  if (switched != drv::kSuccess) return switched;

  char version[drv::kAdapterVersionTextSize] = "0";
  // The acknowledgement came before the host switched, so this exchange is what shows both ends
  // meeting at the new rate.
  if (drv::CheckDataLink(*state, version) != drv::kSuccess) {
    const std::uint8_t resetMode = 1;
    // The unanswered baud change is the result, whatever the reset answers.
    static_cast<void>(transport->ResetAdapter(*state, resetMode));
    return drv::kBaudChangeUnanswered;
  }
  return drv::kSuccess;
}

}  // namespace qbx::serial
