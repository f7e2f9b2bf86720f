/*
 * Maps a command code to the acknowledgement flag pair its reply is recorded under, and tells
 * whether a refusal of that command has a flag too. One constant table holds the mapping, and both
 * lookups read it, so a new command needs a row here before either recognises it. Several codes
 * may share a pair, as the receive and transmit loads do; the pair alone then cannot tell them
 * apart.
 */
#include "qbx/driver/ack_flags.h"

#include <iterator>

#include "qbx/driver/command_codes.h"

namespace qbx::driver {

namespace {

struct CodePair {
  std::uint8_t code;
  FlagPair pair;
};

// Every command code whose acknowledgement has flags, and its pair.
constexpr CodePair kCodePairs[] = {
    {kCodeInitDataLink, FlagPair::kInitDataLink},
    {kCodeReceiveMailBox, FlagPair::kReceiveMailBox},
    {kCodeUnloadReceive, FlagPair::kUnloadMailBox},
    {kCodeUnloadTransmit, FlagPair::kUnloadMailBox},
    {kCodeLoadBuffer, FlagPair::kLoadBuffer},
    {kCodeReadBuffer, FlagPair::kReadBuffer},
    {kCodeLoadTimer, FlagPair::kLoadTimer},
    {kCodeEnableTimer, FlagPair::kEnableTimer},
    {kCodeSuspendTimer, FlagPair::kSuspendTimer},
    {kCodeRequestTimer, FlagPair::kRequestTimer},
    {kCodePauseTimer, FlagPair::kPauseTimer},
    {kCodeResumeTimer, FlagPair::kResumeTimer},
    {kCodeCheckDataLink, FlagPair::kCheckDataLink},
    {kCodeSetBaudRate, FlagPair::kSetBaudRate},
    {kCodeGoToLoader, FlagPair::kGoToLoader},
    {kCodeChecksum, FlagPair::kChecksum},
    {kCodeVoltage, FlagPair::kVoltage},
    {kCodeSerialNumber, FlagPair::kSerialNumber},
    {kCodeWireless, FlagPair::kWireless},
    {kCodeConfigureTransport, FlagPair::kConfigure},
    {kCodeConfigureProtocol, FlagPair::kConfigure},
    {kCodeFInit, FlagPair::kFInit},
    {kCodeLoadReceive, FlagPair::kLoadMailBox},
    {kCodeLoadTransmit, FlagPair::kLoadMailBox},
    {kCodeUpdateReceive, FlagPair::kUpdateReceive},
    {kCodeUpdateTransmit, FlagPair::kUpdateTransmit},
    {kCodeReset + 4, FlagPair::kResetMode45},
    {kCodeReset + 5, FlagPair::kResetMode45},
    {kCodeStoreDataLink, FlagPair::kStoreDataLink},
    {kCodeRestoreDataLink, FlagPair::kRestoreDataLink},
    {kCodeDisableDataLink, FlagPair::kDisableDataLink},
    {kCodeReadDataLink, FlagPair::kReadDataLink},
    {kCodeInitDisplay, FlagPair::kInitDisplay},
    {kCodeInitDisplay + 1, FlagPair::kInitDisplay},
    {kCodeWriteDisplay, FlagPair::kWriteDisplay},
    {kCodeWriteDisplay + 1, FlagPair::kWriteDisplay},
};

// Compares each row with the rows after it, so every two rows meet once.
constexpr bool EachCodeOnce() {
  for (std::size_t i = 0; i < std::size(kCodePairs); ++i) {
    for (std::size_t j = i + 1; j < std::size(kCodePairs); ++j) {
      if (kCodePairs[i].code == kCodePairs[j].code) return false;
    }
  }
  return true;
}
// The lookup stops at the first match, so a second row for a code would be silently ignored; this
// makes it a build error instead.
static_assert(EachCodeOnce(), "a command code has one flag pair");

}  // namespace

// Linear search; a code without a row gives an empty optional, which callers must test before use.
std::optional<FlagPair> FlagPairOfCode(std::uint8_t code) {
  for (const CodePair& row : kCodePairs) {
    if (row.code == code) return row.pair;
  }
  return std::nullopt;
}

bool CodeHasNakFlag(std::uint8_t code) {
  // These codes have rows in the table, so they must be ruled out before the lookup, which would
  // answer true for them.
  if (code == kCodeGoToLoader || code == kCodeWriteDisplay || code == kCodeWriteDisplay + 1) {
    return false;
  }
  return FlagPairOfCode(code).has_value();
}

}  // namespace qbx::driver
