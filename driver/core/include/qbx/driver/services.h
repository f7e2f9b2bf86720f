#pragma once
// Adapter services: the adapter's timer, its general-purpose buffer, firmware
// checksum, supply voltage, serial number, wireless information, the two
// displays, the jump into the firmware loader and raw frames. Null outputs are
// left unwritten; a null input record answers the export's argument code.
#include <cstdint>

#include "qbx/driver/driver_records.h"
#include "qbx/driver/link_state.h"
#include "qbx/driver/status.h"
#include "qbx/platform/clock.h"

namespace qbx::driver {

inline constexpr std::uint32_t kMaxTimerPeriod = 60000;
inline constexpr std::uint16_t kMaxBufferTransfer = 4150;
inline constexpr plat::Millis kChecksumAckWait = 2000;
inline constexpr plat::Millis kChecksumLateAnswerWait = 1000;
inline constexpr plat::Millis kLoaderPause = 5;

// The adapter-buffer range check of buffer transfers and mailbox loads: kSuccess,
// kBufferOffset when offset is at or beyond the buffer size the adapter reported,
// kBufferRange when offset + length runs beyond it.
DriverStatus CheckBufferRange(const LinkState& state, std::uint32_t offset, std::uint32_t length);

DriverStatus LoadTimer(std::uint16_t handle, std::uint32_t value);
DriverStatus EnableTimerInterrupt(std::uint16_t handle, const TimerRecord* timer);
DriverStatus SuspendTimerInterrupt(std::uint16_t handle);
DriverStatus PauseTimer(std::uint16_t handle);
DriverStatus ResumeTimer(std::uint16_t handle);
DriverStatus RequestTimerValue(std::uint16_t handle, std::uint32_t* value);
DriverStatus LoadQBXBuffer(std::uint16_t handle, const std::uint8_t* source, std::uint16_t length,
                           std::uint16_t offset);
// The adapter cannot frame answers much above 2040 bytes over a serial line or
// 4087 over USB: longer reads end with 1.
DriverStatus ReadQBXBuffer(std::uint16_t handle, std::uint8_t* destination, std::uint16_t length,
                           std::uint16_t offset);
DriverStatus ReadQBXChecksum(std::uint16_t handle, std::uint32_t* checksum);
DriverStatus ReadVoltage(std::uint16_t handle, std::uint8_t selector, std::uint8_t* voltage1,
                         std::uint8_t* voltage2);
DriverStatus GetSerialNumber(std::uint16_t handle, std::uint8_t* serialNumber);
// Copies the text without its NUL: the caller clears its buffer first.
DriverStatus GetWirelessInfo(std::uint16_t handle, char* text);
DriverStatus InitDisplay(std::uint16_t handle, const DisplayInitRecord* display);
DriverStatus WriteDisplay(std::uint16_t handle, const DisplayWriteRecord* display);
DriverStatus GoToLoader(std::uint16_t handle);
// Hands the caller's completed frame (count including its checksum byte, 5 to
// 4200) straight to the transport: no transaction lock, no acknowledgement wait.
DriverStatus SendBuffer(std::uint16_t handle, const FrameRecord* frame);

}  // namespace qbx::driver
