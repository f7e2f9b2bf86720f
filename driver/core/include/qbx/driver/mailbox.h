#pragma once
// Standard mailboxes (CAN 3, 7, 14, 15; J1708 1, 11; J1850 2): loading one into
// the adapter and mirroring it in a table record of the link, unloading, the
// transmit and receive updates, and the receive query.
#include <cstdint>

#include "qbx/driver/driver_records.h"
#include "qbx/driver/link_state.h"
#include "qbx/driver/status.h"

namespace qbx::driver {

// Length limits of standard loads and updates.
inline constexpr std::uint16_t kCanSingleFrameLength = 8;
inline constexpr std::uint16_t kCanTransportLength = 1785;
inline constexpr std::uint16_t kJ1708SingleFrameLength = 19;
inline constexpr std::uint16_t kJ1708TransportLength = 2048;
inline constexpr std::uint16_t kJ1850SingleFrameLength = 9;
inline constexpr std::uint16_t kJ1850TransportLength = 4125;
// Updates without the transport flag that send an offset or a length.
inline constexpr std::uint16_t kJ1850UpdateSingleFrameLength = 11;
// UpdateTransMailBoxData(Async).
inline constexpr std::uint16_t kTransMailBoxDataLimit = 4150;
// Offset sent (and stored by an offset update) for a mailbox outside the adapter buffer.
inline constexpr std::uint16_t kNoBufferOffset = 0xFFFF;

// Update field flags.
inline constexpr std::uint8_t kUpdateData = 0x01;
inline constexpr std::uint8_t kUpdateIdentifier = 0x02;
inline constexpr std::uint8_t kUpdateTimingA = 0x04;
inline constexpr std::uint8_t kUpdateTimingC = 0x08;
inline constexpr std::uint8_t kUpdateTimingB = 0x10;  // transmit; receive: the mask
inline constexpr std::uint8_t kUpdateMask = 0x10;
inline constexpr std::uint8_t kUpdateLength = 0x20;
inline constexpr std::uint8_t kUpdateTransmitNow = 0x40;
inline constexpr std::uint8_t kUpdateOffset = 0x80;

// The wire form of a standard CAN identifier or mask: left-aligned in 32 bits
// (shifted by 3 for width 29, by 21 otherwise), sent big-endian.
std::uint32_t CanWireIdentifier(std::uint32_t identifier, std::uint8_t width);

// The record check of every standard record export: the address must be an
// entry of one of this link's standard tables (6), the mailbox loaded (9), and
// the entry that of the record's link type, direction and number (6).
DriverStatus CheckMailBoxRecord(LinkState& state, const MailBoxRecord* record);

DriverStatus LoadMailBox(std::uint16_t handle, MailBoxBlock* block);
DriverStatus UnloadMailBox(std::uint16_t handle, MailBoxRecord* record);
DriverStatus UpdateTransmitMailBox(std::uint16_t handle, MailBoxRecord* record, std::uint8_t flags);
DriverStatus UpdateTransmitMailBoxAsync(std::uint16_t handle, MailBoxRecord* record,
                                        std::uint8_t flags);
DriverStatus TransmitMailBox(std::uint16_t handle, MailBoxRecord* record);
DriverStatus TransmitMailBoxAsync(std::uint16_t handle, MailBoxRecord* record);
DriverStatus UpdateTransMailBoxData(std::uint16_t handle, MailBoxRecord* record);
DriverStatus UpdateTransMailBoxDataAsync(std::uint16_t handle, MailBoxRecord* record);
DriverStatus UpdateReceiveMailBox(std::uint16_t handle, MailBoxRecord* record, std::uint8_t flags);
DriverStatus UpdateReceiveMailBoxAsync(std::uint16_t handle, MailBoxRecord* record,
                                       std::uint8_t flags);
DriverStatus ReceiveMailBox(std::uint16_t handle, MailBoxRecord* record);

}  // namespace qbx::driver
