// Exported C functions of the adapter services. Declarations come from the
// export table.
#include "qbx/driver/driver_export_decls.h"
#include "qbx/driver/export_guard.h"
#include "qbx/driver/services.h"

namespace drv = qbx::driver;

extern "C" {

// Gives C callers the adapter services beside the mailboxes: buffer and timer access, display
// output, frames of the caller's own, and queries such as checksum, serial number and voltage.
// Each call is forwarded unchanged through GuardExport to the core. The return value carries only
// the status; answers come back through the caller's pointers, so the status has to be looked at
// before the data. Apart from the two buffer calls no length goes with a byte or text pointer, and
// the caller must provide room for the whole answer.
QBX_DRIVER_API std::int32_t LoadQBXBuffer(std::uint16_t handle, std::uint8_t* source,
                                          std::uint16_t length, std::uint16_t offset) noexcept {
  return drv::GuardExport([&] { return drv::LoadQBXBuffer(handle, source, length, offset); });
}

// length stands before offset and both are 16-bit, so swapped arguments compile unnoticed. A
// length of 8 at offset 100 covers bytes 100 to 107; if the buffer ended at 104 the answer would
// be kBufferRange (30), not kBufferOffset (29).
QBX_DRIVER_API std::int32_t ReadQBXBuffer(std::uint16_t handle, std::uint8_t* destination,
                                          std::uint16_t length, std::uint16_t offset) noexcept {
  return drv::GuardExport([&] { return drv::ReadQBXBuffer(handle, destination, length, offset); });
}

QBX_DRIVER_API std::int32_t LoadTimer(std::uint16_t handle, std::uint32_t value) noexcept {
  return drv::GuardExport([&] { return drv::LoadTimer(handle, value); });
}

QBX_DRIVER_API std::int32_t EnableTimerInterrupt(std::uint16_t handle,
                                                 drv::TimerRecord* timer) noexcept {
  return drv::GuardExport([&] { return drv::EnableTimerInterrupt(handle, timer); });
}

QBX_DRIVER_API std::int32_t SuspendTimerInterrupt(std::uint16_t handle) noexcept {
  return drv::GuardExport([&] { return drv::SuspendTimerInterrupt(handle); });
}

QBX_DRIVER_API std::int32_t PauseTimer(std::uint16_t handle) noexcept {
  return drv::GuardExport([&] { return drv::PauseTimer(handle); });
}

QBX_DRIVER_API std::int32_t ResumeTimer(std::uint16_t handle) noexcept {
  return drv::GuardExport([&] { return drv::ResumeTimer(handle); });
}

QBX_DRIVER_API std::int32_t RequestTimerValue(std::uint16_t handle, std::uint32_t* value) noexcept {
  return drv::GuardExport([&] { return drv::RequestTimerValue(handle, value); });
}

// Code 0x31 has an ACK flag but no NAK flag, so the flags cannot tell a refusal from silence.
QBX_DRIVER_API std::int32_t GoToLoader(std::uint16_t handle) noexcept {
  return drv::GuardExport([&] { return drv::GoToLoader(handle); });
}

QBX_DRIVER_API std::int32_t ReadQBXChecksum(std::uint16_t handle,
                                            std::uint32_t* checksum) noexcept {
  return drv::GuardExport([&] { return drv::ReadQBXChecksum(handle, checksum); });
}

QBX_DRIVER_API std::int32_t InitDisplay(std::uint16_t handle,
                                        drv::DisplayInitRecord* display) noexcept {
  return drv::GuardExport([&] { return drv::InitDisplay(handle, display); });
}

// The display number is added to the base code, so display 1 gives 0xA3. A NAK of a write sets no
// flag, unlike one of InitDisplay.
QBX_DRIVER_API std::int32_t WriteDisplay(std::uint16_t handle,
                                         drv::DisplayWriteRecord* display) noexcept {
  return drv::GuardExport([&] { return drv::WriteDisplay(handle, display); });
}

// The frame comes from the caller, and this wrapper fills in neither its length field nor its
// checksum.
QBX_DRIVER_API std::int32_t SendBuffer(std::uint16_t handle, drv::FrameRecord* frame) noexcept {
  return drv::GuardExport([&] { return drv::SendBuffer(handle, frame); });
}

QBX_DRIVER_API std::int32_t GetSerialNumber(std::uint16_t handle,
                                            std::uint8_t* serialNumber) noexcept {
  return drv::GuardExport([&] { return drv::GetSerialNumber(handle, serialNumber); });
}

QBX_DRIVER_API std::int32_t ReadVoltage(std::uint16_t handle, std::uint8_t selector,
                                        std::uint8_t* voltage1, std::uint8_t* voltage2) noexcept {
  return drv::GuardExport([&] { return drv::ReadVoltage(handle, selector, voltage1, voltage2); });
}

QBX_DRIVER_API std::int32_t GetWirelessInfo(std::uint16_t handle, char* text) noexcept {
  return drv::GuardExport([&] { return drv::GetWirelessInfo(handle, text); });
}

}  // extern "C"
