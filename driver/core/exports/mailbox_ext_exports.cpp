// Exported C functions of the Ext mailboxes and their data-link initialisation.
// Declarations come from the export table.
#include "qbx/driver/data_link.h"
#include "qbx/driver/driver_export_decls.h"
#include "qbx/driver/export_guard.h"
#include "qbx/driver/mailbox_ext.h"

namespace drv = qbx::driver;

extern "C" {

// Offers the mailbox operations for Ext records, together with the initialisation that has to
// precede them. InitDataLinkExt registers the Ext callbacks of a link type, LoadMailBoxExt
// follows, and the remaining calls then work on a MailBoxRecordExt until it is unloaded. Each
// wrapper forwards through GuardExport and holds no state, so handle is what ties the calls of one
// link together.
QBX_DRIVER_API std::int32_t InitDataLinkExt(std::uint16_t handle,
                                            drv::DataLinkRecordExt* record) noexcept {
  // Link type 80 is accepted here but not by InitDataLink. A parameter byte 2 to 5 of 0 would then
  // answer kBadLinkValue (54), with nothing sent.
  return drv::GuardExport([&] { return drv::InitDataLinkExt(handle, record); });
}

QBX_DRIVER_API std::int32_t LoadMailBoxExt(std::uint16_t handle,
                                           drv::MailBoxBlockExt* block) noexcept {
  return drv::GuardExport([&] { return drv::LoadMailBoxExt(handle, block); });
}

// Unloading is not the only end of an Ext mailbox: initialising its own Ext CAN type again can end
// it too, while initialising another type leaves it alone.
QBX_DRIVER_API std::int32_t UnloadMailBoxExt(std::uint16_t handle,
                                             drv::MailBoxRecordExt* record) noexcept {
  return drv::GuardExport([&] { return drv::UnloadMailBoxExt(handle, record); });
}

QBX_DRIVER_API std::int32_t TransmitMailBoxAsyncExt(std::uint16_t handle,
                                                    drv::MailBoxRecordExt* record) noexcept {
  return drv::GuardExport([&] { return drv::TransmitMailBoxAsyncExt(handle, record); });
}

QBX_DRIVER_API std::int32_t TransmitMailBoxExt(std::uint16_t handle,
                                               drv::MailBoxRecordExt* record) noexcept {
  return drv::GuardExport([&] { return drv::TransmitMailBoxExt(handle, record); });
}

// The flags are 16 bits wide, against 8 in the standard exports: 0x0100 arrives intact here but
// would be 0 after narrowing. Keep this width in step with the core function's.
QBX_DRIVER_API std::int32_t UpdateTransmitMailBoxExt(std::uint16_t handle,
                                                     drv::MailBoxRecordExt* record,
                                                     std::uint16_t flags) noexcept {
  return drv::GuardExport([&] { return drv::UpdateTransmitMailBoxExt(handle, record, flags); });
}

QBX_DRIVER_API std::int32_t UpdateTransmitMailBoxAsyncExt(std::uint16_t handle,
                                                          drv::MailBoxRecordExt* record,
                                                          std::uint16_t flags) noexcept {
  return drv::GuardExport(
      [&] { return drv::UpdateTransmitMailBoxAsyncExt(handle, record, flags); });
}

QBX_DRIVER_API std::int32_t UpdateReceiveMailBoxExt(std::uint16_t handle,
                                                    drv::MailBoxRecordExt* record,
                                                    std::uint16_t flags) noexcept {
  return drv::GuardExport([&] { return drv::UpdateReceiveMailBoxExt(handle, record, flags); });
}

QBX_DRIVER_API std::int32_t UpdateReceiveMailBoxAsyncExt(std::uint16_t handle,
                                                         drv::MailBoxRecordExt* record,
                                                         std::uint16_t flags) noexcept {
  // The lambda captures the parameters by reference, so it must finish before this function
  // returns, in the asynchronous form as well.
  return drv::GuardExport([&] { return drv::UpdateReceiveMailBoxAsyncExt(handle, record, flags); });
}

QBX_DRIVER_API std::int32_t ReceiveMailBoxExt(std::uint16_t handle,
                                              drv::MailBoxRecordExt* record) noexcept {
  return drv::GuardExport([&] { return drv::ReceiveMailBoxExt(handle, record); });
}

}  // extern "C"
