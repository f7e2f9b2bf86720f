// Exported C functions of the standard mailboxes. Declarations come from the
// export table.
#include "qbx/driver/driver_export_decls.h"
#include "qbx/driver/export_guard.h"
#include "qbx/driver/mailbox.h"

namespace drv = qbx::driver;

extern "C" {

// Lets C callers load, transmit, update, read and unload standard mailboxes, each call going
// through GuardExport to the core function of the same name. Loading comes first, since the other
// calls work on a MailBoxRecord that must belong to the link named by handle. A later data-link
// initialisation ends the mailboxes of its tables unless parameter byte 5 keeps them, so a record
// held from before may no longer be loaded. The wrappers keep no state of their own; handle and
// record carry everything from one call to the next.
QBX_DRIVER_API std::int32_t LoadMailBox(std::uint16_t handle, drv::MailBoxBlock* block) noexcept {
  return drv::GuardExport([&] { return drv::LoadMailBox(handle, block); });
}

QBX_DRIVER_API std::int32_t UnloadMailBox(std::uint16_t handle,
                                          drv::MailBoxRecord* record) noexcept {
  return drv::GuardExport([&] { return drv::UnloadMailBox(handle, record); });
}

QBX_DRIVER_API std::int32_t TransmitMailBoxAsync(std::uint16_t handle,
                                                 drv::MailBoxRecord* record) noexcept {
  return drv::GuardExport([&] { return drv::TransmitMailBoxAsync(handle, record); });
}

QBX_DRIVER_API std::int32_t TransmitMailBox(std::uint16_t handle,
                                            drv::MailBoxRecord* record) noexcept {
  return drv::GuardExport([&] { return drv::TransmitMailBox(handle, record); });
}

// The flags pass through uninterpreted and are eight bits wide: a caller's 0x0100 has already
// become 0 when it arrives.
QBX_DRIVER_API std::int32_t UpdateTransmitMailBox(std::uint16_t handle, drv::MailBoxRecord* record,
                                                  std::uint8_t flags) noexcept {
  return drv::GuardExport([&] { return drv::UpdateTransmitMailBox(handle, record, flags); });
}

// Asynchronous updates go out as frame type 0xC0, which the adapter does not acknowledge, so
// kSuccess here does not show that the adapter took the update.
QBX_DRIVER_API std::int32_t UpdateTransmitMailBoxAsync(std::uint16_t handle,
                                                       drv::MailBoxRecord* record,
                                                       std::uint8_t flags) noexcept {
  return drv::GuardExport([&] { return drv::UpdateTransmitMailBoxAsync(handle, record, flags); });
}

QBX_DRIVER_API std::int32_t UpdateTransMailBoxData(std::uint16_t handle,
                                                   drv::MailBoxRecord* record) noexcept {
  return drv::GuardExport([&] { return drv::UpdateTransMailBoxData(handle, record); });
}

QBX_DRIVER_API std::int32_t UpdateTransMailBoxDataAsync(std::uint16_t handle,
                                                        drv::MailBoxRecord* record) noexcept {
  return drv::GuardExport([&] { return drv::UpdateTransMailBoxDataAsync(handle, record); });
}

// Receive updates have code 0x48 and transmit updates 0x49, each with its own flag pair, so the
// acknowledgement of one does not set the flags of the other.
QBX_DRIVER_API std::int32_t UpdateReceiveMailBox(std::uint16_t handle, drv::MailBoxRecord* record,
                                                 std::uint8_t flags) noexcept {
  return drv::GuardExport([&] { return drv::UpdateReceiveMailBox(handle, record, flags); });
}

QBX_DRIVER_API std::int32_t UpdateReceiveMailBoxAsync(std::uint16_t handle,
                                                      drv::MailBoxRecord* record,
                                                      std::uint8_t flags) noexcept {
  return drv::GuardExport([&] { return drv::UpdateReceiveMailBoxAsync(handle, record, flags); });
}

QBX_DRIVER_API std::int32_t ReceiveMailBox(std::uint16_t handle,
                                           drv::MailBoxRecord* record) noexcept {
  return drv::GuardExport([&] { return drv::ReceiveMailBox(handle, record); });
}

}  // extern "C"
