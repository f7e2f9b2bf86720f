#include <cstring>

#include "command_support.h"
#include "qbx/driver/data_link.h"
#include "qbx/driver/helpers.h"
#include "qbx/driver/link.h"

namespace qbx::driver {

namespace {

// Link type 80 carries a 32-bit value in parameter bytes 2-5.
constexpr std::uint8_t kValueLinkType = 80;

}  // namespace

bool IsInitDataLinkExtType(std::uint8_t t) {
  return IsExtCanType(t) || IsType1213(t) || t == kValueLinkType;
}

DriverStatus InitDataLinkExt(std::uint16_t handle, const DataLinkRecordExt* record) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (record == nullptr || !IsInitDataLinkExtType(record->linkType)) return kBadLinkType;
  LinkState& s = *state;
  const std::uint8_t linkType = record->linkType;
  const std::uint8_t keepBits = record->parameters[4];
  if (linkType == kValueLinkType) {
    std::int32_t value = 0;
    std::memcpy(&value, record->parameters + 1, sizeof value);
    if (value != -1 && value != -2) return kBadLinkValue;
  }
  s.linkEventCallback = nullptr;

  // Tables and callbacks go before the command: a failed initialisation leaves
  // them cleared.
  if (IsExtCanType(linkType)) {
    PrepareCanChannel(s, linkType, keepBits, true);
  } else if (IsType1213(linkType)) {
    ResetMailBoxTable(s.ext1213Receive, (keepBits & kKeepReceiveTable) != 0, false);
    ResetMailBoxTable(s.ext1213Transmit, (keepBits & kKeepTransmitTable) != 0, true);
    s.ext1213TransmitCallback = nullptr;
    s.ext1213ReceiveCallback = nullptr;
    s.channelEventCallback = nullptr;
  }

  detail::Command command(kCommandFrame, kCodeInitDataLink);
  command.Byte(linkType).Bytes(record->parameters, sizeof record->parameters);

  if (record->parameters[0] >= 0x80) {
    // The adapter does not acknowledge this form, and no callback is kept.
    const DriverStatus sent = detail::RunUnacknowledged(s, command);
    if (sent == kSuccess) DelayMilliseconds(kUnacknowledgedInitPause);
    return sent;
  }
  if (const DriverStatus result = detail::Run(s, command, FlagPair::kInitDataLink);
      result != kSuccess) {
    return result;
  }
  s.extLinkEventCallback = record->linkEventCallback;
  // Refreshes what the link knows of the adapter (its buffer size); the answer
  // does not change the result.
  char version[kAdapterVersionTextSize] = {};
  static_cast<void>(CheckDataLink(s, version));
  if (IsExtCanType(linkType)) {
    const int channel = CanChannelOf(linkType);
    s.extCanTransmitCallback[channel] = record->transmitCallback;
    s.extCanReceiveCallback[channel] = record->receiveCallback;
  } else if (IsType1213(linkType)) {
    s.ext1213TransmitCallback = record->transmitCallback;
    s.ext1213ReceiveCallback = record->receiveCallback;
    s.channelEventCallback = record->channelEventCallback;
  }
  return kSuccess;
}

}  // namespace qbx::driver
