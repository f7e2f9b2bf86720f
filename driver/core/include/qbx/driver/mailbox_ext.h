#pragma once
// Ext mailboxes (Ext CAN 8, 9, 16, 17; link types 12 and 13, which share one
// table pair): the same scheme as the standard mailboxes with the larger load
// block and record, 16-bit update flags and the Ext wire forms (identifiers
// little-endian and unshifted with a width byte).
#include <cstdint>

#include "qbx/driver/driver_records.h"
#include "qbx/driver/link_state.h"
#include "qbx/driver/status.h"

namespace qbx::driver {

// Length limits of Ext loads.
inline constexpr std::uint16_t kExtCanSingleFrameLength = 8;
inline constexpr std::uint16_t kExtCanTransportLength = 4097;
inline constexpr std::uint16_t k1213SingleFrameLength = 260;
inline constexpr std::uint16_t k1213TransportLength = 4200;
// A 12/13 transmit load whose data travels in the frame: its 27 bytes before the
// data, the data and the checksum must fit the frame area.
inline constexpr std::uint16_t k1213TransmitFrameDataLength = 4172;
// Updates without the transport flag that send an offset or a length.
inline constexpr std::uint16_t k1213UpdateSingleFrameLength = 19;

// Ext update flags beyond the standard ones (mailbox.h).
inline constexpr std::uint16_t kUpdateExtraValue = 0x100;  // Ext CAN only
inline constexpr std::uint16_t kUpdateOptions = 0x800;     // Ext CAN only

// The Ext record check: the address must be an entry of one of this link's Ext
// tables (6), the mailbox loaded (9), and the entry that of the record's link
// type, direction and number (6).
DriverStatus CheckMailBoxRecordExt(LinkState& state, const MailBoxRecordExt* record);

// Record filling of LoadMailBoxExt. Every record: link type, number, direction,
// identifier, mask, data callback, transport flag, offset, buffer, user value;
// the width except in 12/13 transmit records; Ext CAN records also the kind,
// extra byte, extra value and the options of block bytes 20 and 21. Receive
// records: receive option, copy-to-buffer, the four omit flags, length 0 (the
// load's length is kept aside as the capacity of the caller's buffer). Transmit
// records: transmit option 2, timings, completion callback, length and, without
// the transport flag, the data; Ext CAN ones the Ext CAN transmit option and the
// omit flags of timestamp and data; 12/13 ones the four omit flags, the flags
// byte (block byte 8) and the 12/13 byte.
DriverStatus LoadMailBoxExt(std::uint16_t handle, MailBoxBlockExt* block);
DriverStatus UnloadMailBoxExt(std::uint16_t handle, MailBoxRecordExt* record);
DriverStatus UpdateTransmitMailBoxExt(std::uint16_t handle, MailBoxRecordExt* record,
                                      std::uint16_t flags);
DriverStatus UpdateTransmitMailBoxAsyncExt(std::uint16_t handle, MailBoxRecordExt* record,
                                           std::uint16_t flags);
DriverStatus TransmitMailBoxExt(std::uint16_t handle, MailBoxRecordExt* record);
DriverStatus TransmitMailBoxAsyncExt(std::uint16_t handle, MailBoxRecordExt* record);
DriverStatus UpdateReceiveMailBoxExt(std::uint16_t handle, MailBoxRecordExt* record,
                                     std::uint16_t flags);
DriverStatus UpdateReceiveMailBoxAsyncExt(std::uint16_t handle, MailBoxRecordExt* record,
                                          std::uint16_t flags);
DriverStatus ReceiveMailBoxExt(std::uint16_t handle, MailBoxRecordExt* record);

}  // namespace qbx::driver
