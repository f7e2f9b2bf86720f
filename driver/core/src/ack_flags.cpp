#include "qbx/driver/ack_flags.h"

#include "qbx/driver/command_codes.h"

namespace qbx::driver {

std::optional<FlagPair> FlagPairOfCode(std::uint8_t code) {
  switch (code) {
    case kCodeInitDataLink:
      return FlagPair::kInitDataLink;
    case kCodeReceiveMailBox:
      return FlagPair::kReceiveMailBox;
    case kCodeUnloadReceive:
    case kCodeUnloadTransmit:
      return FlagPair::kUnloadMailBox;
    case kCodeLoadBuffer:
      return FlagPair::kLoadBuffer;
    case kCodeReadBuffer:
      return FlagPair::kReadBuffer;
    case kCodeLoadTimer:
      return FlagPair::kLoadTimer;
    case kCodeEnableTimer:
      return FlagPair::kEnableTimer;
    case kCodeSuspendTimer:
      return FlagPair::kSuspendTimer;
    case kCodeRequestTimer:
      return FlagPair::kRequestTimer;
    case kCodePauseTimer:
      return FlagPair::kPauseTimer;
    case kCodeResumeTimer:
      return FlagPair::kResumeTimer;
    case kCodeCheckDataLink:
      return FlagPair::kCheckDataLink;
    case kCodeSetBaudRate:
      return FlagPair::kSetBaudRate;
    case kCodeGoToLoader:
      return FlagPair::kGoToLoader;
    case kCodeChecksum:
      return FlagPair::kChecksum;
    case kCodeVoltage:
      return FlagPair::kVoltage;
    case kCodeSerialNumber:
      return FlagPair::kSerialNumber;
    case kCodeWireless:
      return FlagPair::kWireless;
    case kCodeConfigureTransport:
    case kCodeConfigureProtocol:
      return FlagPair::kConfigure;
    case kCodeFInit:
      return FlagPair::kFInit;
    case kCodeLoadReceive:
    case kCodeLoadTransmit:
      return FlagPair::kLoadMailBox;
    case kCodeUpdateReceive:
      return FlagPair::kUpdateReceive;
    case kCodeUpdateTransmit:
      return FlagPair::kUpdateTransmit;
    case kCodeReset + 4:
    case kCodeReset + 5:
      return FlagPair::kResetMode45;
    case kCodeStoreDataLink:
      return FlagPair::kStoreDataLink;
    case kCodeRestoreDataLink:
      return FlagPair::kRestoreDataLink;
    case kCodeDisableDataLink:
      return FlagPair::kDisableDataLink;
    case kCodeReadDataLink:
      return FlagPair::kReadDataLink;
    case kCodeInitDisplay:
    case kCodeInitDisplay + 1:
      return FlagPair::kInitDisplay;
    case kCodeWriteDisplay:
    case kCodeWriteDisplay + 1:
      return FlagPair::kWriteDisplay;
    default:
      return std::nullopt;
  }
}

bool CodeHasNakFlag(std::uint8_t code) {
  if (code == kCodeGoToLoader || code == kCodeWriteDisplay || code == kCodeWriteDisplay + 1) {
    return false;
  }
  return FlagPairOfCode(code).has_value();
}

}  // namespace qbx::driver
