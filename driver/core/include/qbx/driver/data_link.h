#pragma once
// Data links: enabling a link type on the adapter (with the driver's mailbox
// tables and callbacks of that type), storing, restoring, disabling and reading
// it back, protocol and transport-protocol configuration, fast initialisation.
#include <cstdint>

#include "qbx/driver/driver_records.h"
#include "qbx/driver/link_state.h"
#include "qbx/driver/status.h"

namespace qbx::driver {

// Link types InitDataLink accepts: 1, 2, 3, 7, 8, 9, 11-17, 48.
bool IsInitDataLinkType(std::uint8_t linkType);
// Link types of the store, restore, disable and read commands: the above and 80.
bool IsDataLinkCommandType(std::uint8_t linkType);

// Parameter byte 5 bits that keep a table through an initialisation.
inline constexpr std::uint8_t kKeepReceiveTable = 0x10;
inline constexpr std::uint8_t kKeepTransmitTable = 0x20;

// Ends every mailbox of the table (unless `keep`) and numbers its entries 0-15
// with their direction. Safe against the decoder looking at the records meanwhile.
void ResetMailBoxTable(MailBoxTable& table, bool keep, bool transmit);
void ResetMailBoxTable(MailBoxTableExt& table, bool keep, bool transmit);
// Zeroes a record; its in-use flag goes to 0 first, as the decoder reads it.
void ClearMailBoxRecord(MailBoxRecord& record);
void ClearMailBoxRecord(MailBoxRecordExt& record);

// The tables of a CAN channel at the initialisation of a CAN or Ext CAN type:
// the channel's standard CAN tables and, for an Ext CAN type, that type's Ext
// table pair too (no other initialisation ends them); the type's own per-type
// callbacks are cleared and the channel's transport-mode flag set.
void PrepareCanChannel(LinkState& state, std::uint8_t linkType, std::uint8_t keepBits,
                       bool transportMode);

// The interface level of a version text as CheckDataLink gives it: its third
// comma-separated field read as a decimal number ("5.0.0" -> 5); 0 without one.
int InterfaceLevel(const char* versionText);

// The exports (handle first: 33; then the arguments; nothing is sent when a
// check fails). A null record answers the export's argument code (2; FInit 52);
// a null output is left unwritten.
DriverStatus InitDataLink(std::uint16_t handle, const DataLinkRecord* record);
// Link types 8, 9, 12, 13, 16, 17 and 80 (whose parameter bytes 2-5 hold -1 or
// -2, else kBadLinkValue); registers the Ext callbacks.
DriverStatus InitDataLinkExt(std::uint16_t handle, const DataLinkRecordExt* record);
bool IsInitDataLinkExtType(std::uint8_t linkType);
DriverStatus StoreDataLink(std::uint16_t handle, std::uint32_t linkType);
DriverStatus RestoreDataLink(std::uint16_t handle, std::uint32_t linkType);
DriverStatus DisableDataLink(std::uint16_t handle, std::uint32_t linkType);
// status: 7 bytes (link type, count, up to 5 status bytes).
DriverStatus ReadDataLink(std::uint16_t handle, std::uint32_t linkType, std::uint8_t* status);
// record: ConfigureProtocolExtCan for the Ext CAN types, ConfigureProtocolWords
// for link types 1, 11, 12, 13.
DriverStatus ConfigureProtocol(std::uint16_t handle, std::uint8_t linkType, const void* record);
DriverStatus ConfigureTransportProtocol(std::uint16_t handle,
                                        const TransportProtocolRecord* record);
DriverStatus FInit(std::uint16_t handle, const FInitRecord* record);

// How long an unacknowledged initialisation (parameter byte 1 at 0x80 or above)
// pauses after handing its frame over, and the wait of the data-link status.
inline constexpr plat::Millis kUnacknowledgedInitPause = 500;
inline constexpr plat::Millis kDataLinkStatusWait = 5000;
inline constexpr plat::Millis kStoreDataLinkWait = 1000;

}  // namespace qbx::driver
