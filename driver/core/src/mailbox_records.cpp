/*
 * Proves that a caller's record pointer is an entry of the link's mailbox tables, settles how a
 * load ended, and unloads mailboxes. Unloading passes the record check before it reads the record,
 * and the in-use flag it clears on success is the one that check tests next time.
 */
#include <array>

#include "command_support.h"
#include "mailbox_support.h"
#include "qbx/driver/mailbox.h"

namespace qbx::driver {

// Moves the identifier to the top of the 32-bit word: 29 bits shift by 3, and every other width
// counts as 11 bits and shifts by 21. So 0x7DF at width 11 becomes 0xFBE00000.
std::uint32_t CanWireIdentifier(std::uint32_t identifier, std::uint8_t width) {
  return identifier << (width == 29 ? 3 : 21);
}

DriverStatus CheckMailBoxRecord(LinkState& state, const MailBoxRecord* record) {
  MailBoxTable* const tables[] = {
      &state.canReceive[0],  &state.canReceive[1],  &state.canReceive[2],  &state.canReceive[3],
      &state.canTransmit[0], &state.canTransmit[1], &state.canTransmit[2], &state.canTransmit[3],
      &state.j1708Receive,   &state.j1708Transmit,  &state.j1850Receive,   &state.j1850Transmit};
  return detail::CheckRecordIn<MailBoxRecord>(tables, record,
                                              [&](std::uint8_t linkType, bool transmit) {
                                                return StandardTable(state, linkType, transmit);
                                              });
}

namespace detail {

LoadEnd EndOfLoad(LinkState& state, DriverStatus transaction) {
  if (transaction == kSuccess) {
    const std::uint16_t number = state.ackMailBoxNumber.load();
    if (number >= kMailBoxesPerTable) return {kNoMailBox, 0, true};
    return {kSuccess, static_cast<std::uint8_t>(number), false};
  }
  // Acknowledged, but without a number the driver can use.
  if (state.Ack(FlagPair::kLoadMailBox).ack.load() == 1) return {kNoMailBox, 0, true};
  // Without an acknowledgement, a NAK code of 0xFF also means no mailbox, but the block's record
  // address is left alone.
  if (state.loadNakCode.load() == 0xFF) return {kNoMailBox, 0, false};
  return {transaction, 0, false};
}

}  // namespace detail

DriverStatus UnloadMailBox(std::uint16_t handle, MailBoxRecord* record) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (const DriverStatus check = CheckMailBoxRecord(*state, record); check != kSuccess) {
    return check;
  }
  // A J1708 mailbox chained to another is not unloaded on its own.
  if (IsJ1708Type(record->linkType) &&
      (record->j1708ChainMode == 2 || record->j1708ChainMode == 3)) {
    return kMailBoxChained;
  }
  detail::Command command(kCommandFrame,
                          record->transmit != 0 ? kCodeUnloadTransmit : kCodeUnloadReceive, record);
  command.Byte(record->linkType).Byte(record->number);
  const DriverStatus result = detail::Run(*state, command, FlagPair::kUnloadMailBox);
  // Cleared only after the adapter confirmed, so a failed unload leaves the record loaded and the
  // call can be repeated.
  if (result == kSuccess) detail::StoreFlag(record->inUse, 0);
  return result;
}

}  // namespace qbx::driver
