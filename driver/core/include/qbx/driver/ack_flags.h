#pragma once
// Acknowledgement flags: per command code an ACK and a NAK flag, set by the
// decoder, cleared by the transaction before it sends. Some codes share a pair.
#include <atomic>
#include <cstdint>
#include <optional>

#include "qbx/driver/command_codes.h"

namespace qbx::driver {

struct AckPair {
  std::atomic<std::uint16_t> ack{0};
  std::atomic<std::uint16_t> nak{0};
};

enum class FlagPair : std::uint8_t {
  kInitDataLink,     // 0x01
  kReceiveMailBox,   // 0x04
  kUnloadMailBox,    // 0x06, 0x07
  kLoadBuffer,       // 0x0A
  kReadBuffer,       // 0x0B
  kLoadTimer,        // 0x12
  kEnableTimer,      // 0x13
  kSuspendTimer,     // 0x14
  kRequestTimer,     // 0x15
  kPauseTimer,       // 0x16
  kResumeTimer,      // 0x17
  kCheckDataLink,    // 0x20
  kSetBaudRate,      // 0x21
  kGoToLoader,       // 0x31 (ACK only)
  kChecksum,         // 0x32
  kVoltage,          // 0x33
  kSerialNumber,     // 0x35
  kWireless,         // 0x36
  kConfigure,        // 0x40, 0x80
  kFInit,            // 0x41
  kLoadMailBox,      // 0x42, 0x43 (with the mailbox number)
  kUpdateReceive,    // 0x48
  kUpdateTransmit,   // 0x49
  kResetMode45,      // 0x64, 0x65
  kStoreDataLink,    // 0x70
  kRestoreDataLink,  // 0x71
  kDisableDataLink,  // 0x72
  kReadDataLink,     // 0x73
  kInitDisplay,      // 0xA0, 0xA1
  kWriteDisplay,     // 0xA2, 0xA3 (ACK only)
};
inline constexpr int kFlagPairCount = static_cast<int>(FlagPair::kWriteDisplay) + 1;

// The pair of a command code; none for codes without flags.
std::optional<FlagPair> FlagPairOfCode(std::uint8_t code);
// Whether a NAK of the code sets the pair's NAK flag.
bool CodeHasNakFlag(std::uint8_t code);
// The mailbox loads, whose acknowledgement carries the adapter's mailbox number.
inline constexpr bool IsMailBoxLoad(std::uint8_t code) {
  return code == kCodeLoadReceive || code == kCodeLoadTransmit;
}

}  // namespace qbx::driver
