#include "qbx/driver/ack_flags.h"

namespace qbx::driver {

std::optional<FlagPair> FlagPairOfCode(std::uint8_t code) {
  switch (code) {
    case 0x01:
      return FlagPair::kInitDataLink;
    case 0x04:
      return FlagPair::kReceiveMailBox;
    case 0x06:
    case 0x07:
      return FlagPair::kUnloadMailBox;
    case 0x0A:
      return FlagPair::kLoadBuffer;
    case 0x0B:
      return FlagPair::kReadBuffer;
    case 0x12:
      return FlagPair::kLoadTimer;
    case 0x13:
      return FlagPair::kEnableTimer;
    case 0x14:
      return FlagPair::kSuspendTimer;
    case 0x15:
      return FlagPair::kRequestTimer;
    case 0x16:
      return FlagPair::kPauseTimer;
    case 0x17:
      return FlagPair::kResumeTimer;
    case 0x20:
      return FlagPair::kCheckDataLink;
    case 0x21:
      return FlagPair::kSetBaudRate;
    case 0x31:
      return FlagPair::kGoToLoader;
    case 0x32:
      return FlagPair::kChecksum;
    case 0x33:
      return FlagPair::kVoltage;
    case 0x35:
      return FlagPair::kSerialNumber;
    case 0x36:
      return FlagPair::kWireless;
    case 0x40:
    case 0x80:
      return FlagPair::kConfigure;
    case 0x41:
      return FlagPair::kFInit;
    case 0x42:
    case 0x43:
      return FlagPair::kLoadMailBox;
    case 0x48:
      return FlagPair::kUpdateReceive;
    case 0x49:
      return FlagPair::kUpdateTransmit;
    case 0x64:
    case 0x65:
      return FlagPair::kResetMode45;
    case 0x70:
      return FlagPair::kStoreDataLink;
    case 0x71:
      return FlagPair::kRestoreDataLink;
    case 0x72:
      return FlagPair::kDisableDataLink;
    case 0x73:
      return FlagPair::kReadDataLink;
    case 0xA0:
    case 0xA1:
      return FlagPair::kInitDisplay;
    case 0xA2:
    case 0xA3:
      return FlagPair::kWriteDisplay;
    default:
      return std::nullopt;
  }
}

bool CodeHasNakFlag(std::uint8_t code) {
  if (code == 0x31 || code == 0xA2 || code == 0xA3) return false;
  return FlagPairOfCode(code).has_value();
}

}  // namespace qbx::driver
