#pragma once
// The RP1210 application interface as the RP1210 library and the programs that
// load any vendor's RP1210 library both see it: the ten entry points with their
// C signatures, the result codes, the command numbers and the byte formats of
// the messages that cross the interface.
//
// One header for both sides, because the prototypes use `long` (64-bit here)
// and a window handle (pointer-sized here): a caller and a library that
// disagreed on a width would corrupt each other's stack.
//
// Results are `short`. A connect failed when (uint16_t)result > 127 (client ids
// share the range below 128); a read returned a message only when result > 0
// (0 is "nothing waiting", negative values are negated error codes).
#include <cstdint>
#include <type_traits>

// The entry points themselves, declared for C and C++ alike.
#include "qbx/rp1210/rp1210_exports.h"

namespace qbx::rp1210 {

// A window the library posts its notifications to (0: none).
using WindowHandle = std::uintptr_t;

extern "C" {
using ClientConnectFn = short (*)(WindowHandle window, short deviceId, const char* protocol,
                                  long txBufferSize, long rxBufferSize, short isAppPacketizing);
using ClientDisconnectFn = short (*)(short clientId);
using ReadMessageFn = short (*)(short clientId, char* buffer, short bufferSize, short block);
using SendMessageFn = short (*)(short clientId, const char* message, short length, short notify,
                                short block);
using SendCommandFn = short (*)(short command, short clientId, char* data, short length);
using ReadVersionFn = void (*)(char* dllMajor, char* dllMinor, char* apiMajor, char* apiMinor);
using ReadDetailedVersionFn = short (*)(short clientId, char* apiVersion, char* dllVersion,
                                        char* firmwareVersion);
using GetErrorMsgFn = short (*)(short errorCode, char* text);
using GetLastErrorMsgFn = short (*)(short errorCode, int* subErrorCode, char* text, short clientId);
using GetHardwareStatusFn = short (*)(short clientId, char* info, short infoSize, short block);
}  // extern "C"

// Exported names, as a loader binds them.
inline constexpr const char* kClientConnectName = "RP1210_ClientConnect";
inline constexpr const char* kClientDisconnectName = "RP1210_ClientDisconnect";
inline constexpr const char* kReadMessageName = "RP1210_ReadMessage";
inline constexpr const char* kSendMessageName = "RP1210_SendMessage";
inline constexpr const char* kSendCommandName = "RP1210_SendCommand";
inline constexpr const char* kReadVersionName = "RP1210_ReadVersion";
inline constexpr const char* kReadDetailedVersionName = "RP1210_ReadDetailedVersion";
inline constexpr const char* kGetErrorMsgName = "RP1210_GetErrorMsg";
inline constexpr const char* kGetLastErrorMsgName = "RP1210_GetLastErrorMsg";
inline constexpr const char* kGetHardwareStatusName = "RP1210_GetHardwareStatus";

// ---------------------------------------------------------------------------
// Result codes (RP1210ErrorCode). 0 is success; client ids are 1..16.
inline constexpr short kNoErrors = 0;
inline constexpr short kMaxClientId = 16;
inline constexpr short kErrDllNotInitialized = 128;
inline constexpr short kErrInvalidClientId = 129;
inline constexpr short kErrClientAlreadyConnected = 130;
inline constexpr short kErrClientAreaFull = 131;
inline constexpr short kErrFreeMemory = 132;
inline constexpr short kErrNotEnoughMemory = 133;
inline constexpr short kErrInvalidDevice = 134;
inline constexpr short kErrDeviceInUse = 135;
inline constexpr short kErrInvalidProtocol = 136;
inline constexpr short kErrTxQueueFull = 137;
inline constexpr short kErrTxQueueCorrupt = 138;
inline constexpr short kErrRxQueueFull = 139;
inline constexpr short kErrRxQueueCorrupt = 140;
inline constexpr short kErrMessageTooLong = 141;
inline constexpr short kErrHardwareNotResponding = 142;
inline constexpr short kErrCommandNotSupported = 143;
inline constexpr short kErrInvalidCommand = 144;
inline constexpr short kErrTxMessageStatus = 145;
inline constexpr short kErrAddressClaimFailed = 146;
inline constexpr short kErrCannotSetPriority = 147;
inline constexpr short kErrClientDisconnected = 148;
inline constexpr short kErrConnectNotAllowed = 149;
inline constexpr short kErrChangeModeFailed = 150;
inline constexpr short kErrBusOff = 151;
inline constexpr short kErrCouldNotTxAddressClaimed = 152;
inline constexpr short kErrAddressLost = 153;
inline constexpr short kErrCodeNotFound = 154;
inline constexpr short kErrBlockNotAllowed = 155;
inline constexpr short kErrMultipleClientsConnected = 156;
inline constexpr short kErrAddressNeverClaimed = 157;
inline constexpr short kErrWindowHandleRequired = 158;
inline constexpr short kErrMessageNotSent = 159;
inline constexpr short kErrMaxNotifyExceeded = 160;
inline constexpr short kErrMaxFiltersExceeded = 161;
inline constexpr short kErrHardwareStatusChange = 162;
inline constexpr short kErrIniFileNotInWinDir = 163;
// The library's own adapter selector could not be loaded or bound.
inline constexpr short kErrSelectorUnavailable = 254;

// Lowest and highest code that has a standard text.
inline constexpr short kFirstErrorWithText = kErrDllNotInitialized;
inline constexpr short kLastErrorWithText = kErrIniFileNotInWinDir;

// A connect result that is not a client id.
constexpr bool ConnectFailed(short result) {
  return static_cast<std::uint16_t>(result) > 127;
}
// A read result that carries a message (its length).
constexpr bool ReadReturnedMessage(short result) {
  return result > 0;
}

// ---------------------------------------------------------------------------
// RP1210_SendCommand numbers.
inline constexpr short kCmdResetDevice = 0;  // success also disconnects the caller
inline constexpr short kCmdSetAllFiltersToPass = 3;
inline constexpr short kCmdSetJ1939Filters = 4;
inline constexpr short kCmdSetCanFilters = 5;
inline constexpr short kCmdSetJ1708Filters = 7;
inline constexpr short kCmdGenericDriverCommand = 14;
inline constexpr short kCmdSetJ1708Mode = 15;
inline constexpr short kCmdSetEcho = 16;
inline constexpr short kCmdSetAllFiltersToDiscard = 17;
inline constexpr short kCmdSetMessageReceive = 18;
inline constexpr short kCmdProtectJ1939Address = 19;
inline constexpr short kCmdResetAdapterKeepClients = 256;

// Filter entry lengths of commands 4, 5 and 7.
inline constexpr int kJ1939FilterEntryLength = 7;
inline constexpr int kCanFilterEntryLength = 9;
inline constexpr int kJ1708FilterEntryLength = 1;
// Flags of a J1939 filter entry's first byte.
inline constexpr std::uint8_t kJ1939FilterPgn = 0x01;
inline constexpr std::uint8_t kJ1939FilterPriority = 0x02;
inline constexpr std::uint8_t kJ1939FilterSource = 0x04;
inline constexpr std::uint8_t kJ1939FilterDestination = 0x08;

// Protocol strings of RP1210_ClientConnect ("PLC" uses the J1708 formats).
inline constexpr const char* kProtocolJ1939 = "J1939";
inline constexpr const char* kProtocolJ1708 = "J1708";
inline constexpr const char* kProtocolPlc = "PLC";
inline constexpr const char* kProtocolCan = "CAN";
inline constexpr const char* kProtocolJ1850 = "J1850";

// ---------------------------------------------------------------------------
// Read formats. Every read message starts with a 4-byte timestamp, most
// significant byte first, then an echo byte only while the client has echo on
// (0 received, 1 the client's own message). Offsets below are with echo off;
// with echo on every later field moves one byte on.
inline constexpr int kRxTimestampLength = 4;
inline constexpr int kRxEchoLength = 1;

// J1939RxMessage: timestamp, PGN (3, LSB first), how/priority, source,
// destination, data.
inline constexpr int kJ1939RxPgnOffset = 4;
inline constexpr int kJ1939RxHowPriorityOffset = 7;
inline constexpr int kJ1939RxSourceOffset = 8;
inline constexpr int kJ1939RxDestinationOffset = 9;
inline constexpr int kJ1939RxHeaderLength = 10;
// J1708RxMessage: timestamp, MID, PID and the rest of the message.
inline constexpr int kJ1708RxMidOffset = 4;
inline constexpr int kJ1708RxHeaderLength = 6;  // up to and including the PID
// CanRxMessage: timestamp, type, identifier (2 or 4 bytes, MSB first), data.
inline constexpr int kCanRxTypeOffset = 4;
// J1850RxMessage: timestamp, 3, length (2, MSB first), 0, header (3), data.
inline constexpr int kJ1850RxHeaderLength = 11;

// ---------------------------------------------------------------------------
// Send formats.
// J1939TxMessage: PGN (3, LSB first), how/priority, source, destination, data.
inline constexpr int kJ1939TxPgnOffset = 0;
inline constexpr int kJ1939TxHowPriorityOffset = 3;
inline constexpr int kJ1939TxSourceOffset = 4;
inline constexpr int kJ1939TxDestinationOffset = 5;
inline constexpr int kJ1939TxHeaderLength = 6;
inline constexpr int kJ1939MaxDataLength = 1785;
inline constexpr int kJ1939TxMaxLength = kJ1939TxHeaderLength + kJ1939MaxDataLength;  // 1791
// Bits 0-2 of how/priority: the priority. Bit 7, for more than 8 data bytes:
// broadcast (BAM); clear: connection mode (RTS/CTS) to the destination.
inline constexpr std::uint8_t kJ1939PriorityMask = 0x07;
inline constexpr std::uint8_t kJ1939HowBroadcast = 0x80;
// A message longer than this needs a protected address (command 19).
inline constexpr int kJ1939SingleFrameMaxLength = kJ1939TxHeaderLength + 8;

// J1708TxMessage: priority, MID, data (the first data byte normally a PID).
inline constexpr int kJ1708TxPriorityOffset = 0;
inline constexpr int kJ1708TxMidOffset = 1;
inline constexpr int kJ1708TxMaxLength = 508;

// CanTxMessage: type (0 or '0' standard, anything else extended), identifier
// (2 or 4 bytes, MSB first), data (0-8 bytes).
inline constexpr std::uint8_t kCanTypeStandard = 0;
inline constexpr std::uint8_t kCanTypeExtended = 1;
inline constexpr int kCanTxMaxStandardLength = 11;
inline constexpr int kCanTxMaxExtendedLength = 13;

// J1850TxMessage: 3, two unused bytes, header (3, MSB first), data.
inline constexpr std::uint8_t kJ1850TxMarker = 3;
inline constexpr int kJ1850TxHeaderLength = 6;
inline constexpr int kJ1850TxMaxLength = 514;

// ProtectAddressData, the data of command 19: address (255 releases), the
// 8-byte J1939 NAME (LSB first), wait flag (0: wait until the Address Claimed
// message went out).
inline constexpr int kProtectAddressDataLength = 10;
inline constexpr int kProtectAddressOffset = 0;
inline constexpr int kProtectNameOffset = 1;
inline constexpr int kProtectNameLength = 8;
inline constexpr int kProtectWaitFlagOffset = 9;
inline constexpr std::uint8_t kProtectWaitForClaim = 0;
inline constexpr std::uint8_t kReleaseAddress = 255;

// J1939 addresses.
inline constexpr std::uint8_t kJ1939NullAddress = 254;
inline constexpr std::uint8_t kJ1939GlobalAddress = 255;

}  // namespace qbx::rp1210

// The prototypes and the pointer types must never drift apart.
static_assert(std::is_same_v<decltype(&RP1210_ClientConnect), qbx::rp1210::ClientConnectFn>);
static_assert(std::is_same_v<decltype(&RP1210_ClientDisconnect), qbx::rp1210::ClientDisconnectFn>);
static_assert(std::is_same_v<decltype(&RP1210_ReadMessage), qbx::rp1210::ReadMessageFn>);
static_assert(std::is_same_v<decltype(&RP1210_SendMessage), qbx::rp1210::SendMessageFn>);
static_assert(std::is_same_v<decltype(&RP1210_SendCommand), qbx::rp1210::SendCommandFn>);
static_assert(std::is_same_v<decltype(&RP1210_ReadVersion), qbx::rp1210::ReadVersionFn>);
static_assert(
    std::is_same_v<decltype(&RP1210_ReadDetailedVersion), qbx::rp1210::ReadDetailedVersionFn>);
static_assert(std::is_same_v<decltype(&RP1210_GetErrorMsg), qbx::rp1210::GetErrorMsgFn>);
static_assert(std::is_same_v<decltype(&RP1210_GetLastErrorMsg), qbx::rp1210::GetLastErrorMsgFn>);
static_assert(
    std::is_same_v<decltype(&RP1210_GetHardwareStatus), qbx::rp1210::GetHardwareStatusFn>);
