#pragma once
// The one table of the driver interface's exports. The driver libraries declare
// their exported functions from it, and the selector libraries generate their
// entry table and forwarders from it, so the two cannot drift apart. Its names are
// exactly those of the driver libraries' export lists.
//
// QBX_DRIVER_EXPORTS(X) calls X(Name, Shape, Owner, Selector, RestParams, RestArgs):
//   Name        the exported (plain) name;
//   Shape       Open: the first parameter is `std::uint16_t* handle` (the link
//               handle written by an open entry); Link: `std::uint16_t handle`;
//   Owner       Core: built by the driver core; Transport: each driver library's
//               transport provides it (or answers 37 without one); Absent: every
//               driver library answers 37;
//   Selector    Routine: the selector implements its own open or close routine
//               around it; Forward: the selector forwards it by the handle's tag;
//               NotBound: the selector does not bind it;
//   RestParams  the parameters after the handle, parenthesised;
//   RestArgs    their names, parenthesised.
// Every export answers a 32-bit DriverStatus. The row order is the selectors'
// entry-table order; RestoreBluetoothLink, which they do not bind, comes last.
#include <cstdint>
#include <string_view>

#include "qbx/driver/driver_records.h"

// clang-format off
#define QBX_DRIVER_EXPORTS(X)                                                                    \
  X(InitCommLink, Open, Transport, Routine, (::qbx::driver::TransportConfig * config), (config)) \
  X(RestoreCommLink, Link, Core, Routine, (), ())                                                \
  X(InitPCCard, Open, Absent, Routine, (::qbx::driver::TransportConfig * config), (config))     \
  X(RestorePCCard, Link, Core, Routine, (), ())                                                  \
  X(InitTCP_IP, Open, Absent, Routine, (::qbx::driver::TransportConfig * config), (config))     \
  X(RestoreTCP_IP, Link, Core, Routine, (), ())                                                  \
  X(InitUSBLink, Open, Transport, Routine, (::qbx::driver::TransportConfig * config), (config))  \
  X(RestoreUSBLink, Link, Core, Routine, (), ())                                                 \
  X(InitDataLink, Link, Core, Forward, (::qbx::driver::DataLinkRecord * record), (record))      \
  X(CheckDataLink, Link, Core, Forward, (char* text), (text))                                    \
  X(LoadQBXBuffer, Link, Core, Forward,                                                          \
    (std::uint8_t * source, std::uint16_t length, std::uint16_t offset),                         \
    (source, length, offset))                                                                    \
  X(ReadQBXBuffer, Link, Core, Forward,                                                          \
    (std::uint8_t * destination, std::uint16_t length, std::uint16_t offset),                    \
    (destination, length, offset))                                                               \
  X(LoadMailBox, Link, Core, Forward, (::qbx::driver::MailBoxBlock * block), (block))           \
  X(UnloadMailBox, Link, Core, Forward, (::qbx::driver::MailBoxRecord * record), (record))      \
  X(TransmitMailBoxAsync, Link, Core, Forward, (::qbx::driver::MailBoxRecord * record),         \
    (record))                                                                                    \
  X(TransmitMailBox, Link, Core, Forward, (::qbx::driver::MailBoxRecord * record), (record))    \
  X(UpdateTransmitMailBox, Link, Core, Forward,                                                  \
    (::qbx::driver::MailBoxRecord * record, std::uint8_t flags), (record, flags))                \
  X(UpdateTransmitMailBoxAsync, Link, Core, Forward,                                             \
    (::qbx::driver::MailBoxRecord * record, std::uint8_t flags), (record, flags))                \
  X(UpdateTransMailBoxData, Link, Core, Forward, (::qbx::driver::MailBoxRecord * record),       \
    (record))                                                                                    \
  X(UpdateTransMailBoxDataAsync, Link, Core, Forward, (::qbx::driver::MailBoxRecord * record),  \
    (record))                                                                                    \
  X(UpdateReceiveMailBox, Link, Core, Forward,                                                   \
    (::qbx::driver::MailBoxRecord * record, std::uint8_t flags), (record, flags))                \
  X(UpdateReceiveMailBoxAsync, Link, Core, Forward,                                              \
    (::qbx::driver::MailBoxRecord * record, std::uint8_t flags), (record, flags))                \
  X(ReceiveMailBox, Link, Core, Forward, (::qbx::driver::MailBoxRecord * record), (record))     \
  X(LoadTimer, Link, Core, Forward, (std::uint32_t value), (value))                              \
  X(EnableTimerInterrupt, Link, Core, Forward, (::qbx::driver::TimerRecord * timer), (timer))   \
  X(SuspendTimerInterrupt, Link, Core, Forward, (), ())                                          \
  X(PauseTimer, Link, Core, Forward, (), ())                                                     \
  X(ResumeTimer, Link, Core, Forward, (), ())                                                    \
  X(RequestTimerValue, Link, Core, Forward, (std::uint32_t * value), (value))                    \
  X(GoToLoader, Link, Core, Forward, (), ())                                                     \
  X(ReadQBXChecksum, Link, Core, Forward, (std::uint32_t * checksum), (checksum))                \
  X(ConfigureTransportProtocol, Link, Core, Forward,                                             \
    (::qbx::driver::TransportProtocolRecord * record), (record))                                 \
  X(SetBaudRate, Link, Transport, Forward, (std::uint8_t * rates), (rates))                      \
  X(ResetQBX, Link, Transport, Forward, (std::uint8_t * mode), (mode))                           \
  X(InitDisplay, Link, Core, Forward, (::qbx::driver::DisplayInitRecord * display), (display))  \
  X(WriteDisplay, Link, Core, Forward, (::qbx::driver::DisplayWriteRecord * display),           \
    (display))                                                                                   \
  X(SendBuffer, Link, Core, Forward, (::qbx::driver::FrameRecord * frame), (frame))             \
  X(SetDecodeCallback, Link, Core, Forward, (::qbx::driver::DecodeHook hook), (hook))           \
  X(InitTCP_IPListen, Open, Absent, Routine, (::qbx::driver::TransportConfig * config),         \
    (config))                                                                                    \
  X(StoreDataLink, Link, Core, Forward, (std::uint32_t linkType), (linkType))                    \
  X(RestoreDataLink, Link, Core, Forward, (std::uint32_t linkType), (linkType))                  \
  X(DisableDataLink, Link, Core, Forward, (std::uint32_t linkType), (linkType))                  \
  X(ReadDataLink, Link, Core, Forward, (std::uint32_t linkType, std::uint8_t * status),         \
    (linkType, status))                                                                          \
  X(InitDataLinkExt, Link, Core, Forward, (::qbx::driver::DataLinkRecordExt * record),          \
    (record))                                                                                    \
  X(LoadMailBoxExt, Link, Core, Forward, (::qbx::driver::MailBoxBlockExt * block), (block))     \
  X(UnloadMailBoxExt, Link, Core, Forward, (::qbx::driver::MailBoxRecordExt * record),          \
    (record))                                                                                    \
  X(TransmitMailBoxAsyncExt, Link, Core, Forward, (::qbx::driver::MailBoxRecordExt * record),   \
    (record))                                                                                    \
  X(TransmitMailBoxExt, Link, Core, Forward, (::qbx::driver::MailBoxRecordExt * record),        \
    (record))                                                                                    \
  X(UpdateTransmitMailBoxExt, Link, Core, Forward,                                               \
    (::qbx::driver::MailBoxRecordExt * record, std::uint16_t flags), (record, flags))            \
  X(UpdateTransmitMailBoxAsyncExt, Link, Core, Forward,                                          \
    (::qbx::driver::MailBoxRecordExt * record, std::uint16_t flags), (record, flags))            \
  X(UpdateReceiveMailBoxExt, Link, Core, Forward,                                                \
    (::qbx::driver::MailBoxRecordExt * record, std::uint16_t flags), (record, flags))            \
  X(UpdateReceiveMailBoxAsyncExt, Link, Core, Forward,                                           \
    (::qbx::driver::MailBoxRecordExt * record, std::uint16_t flags), (record, flags))            \
  X(ReceiveMailBoxExt, Link, Core, Forward, (::qbx::driver::MailBoxRecordExt * record),         \
    (record))                                                                                    \
  X(ConfigureProtocol, Link, Core, Forward, (std::uint8_t linkType, void* record),               \
    (linkType, record))                                                                          \
  X(FInit, Link, Core, Forward, (::qbx::driver::FInitRecord * record), (record))                \
  X(GetSerialNumber, Link, Core, Forward, (std::uint8_t * serialNumber), (serialNumber))         \
  X(ReadVoltage, Link, Core, Forward,                                                            \
    (std::uint8_t selector, std::uint8_t * voltage1, std::uint8_t * voltage2),                   \
    (selector, voltage1, voltage2))                                                              \
  X(GetWirelessInfo, Link, Core, Forward, (char* text), (text))                                  \
  X(RestoreBluetoothLink, Link, Core, NotBound, (), ())
// clang-format on

// Helpers that turn a row into a full parameter or argument list.
#define QBX_DRIVER_EXPAND(...) __VA_ARGS__
#define QBX_DRIVER_APPLY(macro, ...) macro(__VA_ARGS__)
#define QBX_DRIVER_JOIN_(first, ...) (first __VA_OPT__(, ) __VA_ARGS__)
// (first, rest...) from a first item and a parenthesised rest.
#define QBX_DRIVER_JOIN(first, rest) \
  QBX_DRIVER_APPLY(QBX_DRIVER_JOIN_, first, QBX_DRIVER_EXPAND rest)
#define QBX_DRIVER_HANDLE_PARAM_Open std::uint16_t* handle
#define QBX_DRIVER_HANDLE_PARAM_Link std::uint16_t handle
// The full parameter list of a row: QBX_DRIVER_PARAMS(Shape, RestParams).
#define QBX_DRIVER_PARAMS(Shape, rest) QBX_DRIVER_JOIN(QBX_DRIVER_HANDLE_PARAM_##Shape, rest)
// The full argument list with the handle passed as `handleExpr`.
#define QBX_DRIVER_ARGS(handleExpr, restArgs) QBX_DRIVER_JOIN(handleExpr, restArgs)

namespace qbx::driver {

enum class ExportShape { kOpen, kLink };
enum class ExportOwner { kCore, kTransport, kAbsent };
enum class SelectorRoute { kRoutine, kForward, kNotBound };

struct ExportInfo {
  std::string_view name;
  ExportShape shape;
  ExportOwner owner;
  SelectorRoute selector;
};

// The function type of each export, e.g. exports::CheckDataLink.
namespace exports {
#define QBX_DRIVER_EXPORT_TYPE(Name, Shape, Owner, Selector, Rest, RestArgs) \
  using Name = std::int32_t QBX_DRIVER_PARAMS(Shape, Rest);
QBX_DRIVER_EXPORTS(QBX_DRIVER_EXPORT_TYPE)
#undef QBX_DRIVER_EXPORT_TYPE
}  // namespace exports

#define QBX_DRIVER_EXPORT_INFO(Name, Shape, Owner, Selector, Rest, RestArgs) \
  ExportInfo{#Name, ExportShape::k##Shape, ExportOwner::k##Owner, SelectorRoute::k##Selector},
inline constexpr ExportInfo kDriverExports[] = {QBX_DRIVER_EXPORTS(QBX_DRIVER_EXPORT_INFO)};
#undef QBX_DRIVER_EXPORT_INFO

}  // namespace qbx::driver
