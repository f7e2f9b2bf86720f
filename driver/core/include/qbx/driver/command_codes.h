#pragma once
// The command codes of the frames the driver sends (the byte after the frame
// type), which the adapter's acknowledgement repeats. Codes that come in pairs
// (one per display, per direction, per reset mode) name the first of them.
#include <cstdint>

namespace qbx::driver {

enum CommandCode : std::uint8_t {
  kCodeInitDataLink = 0x01,
  kCodeReceiveMailBox = 0x04,
  kCodeUnloadReceive = 0x06,
  kCodeUnloadTransmit = 0x07,
  kCodeLoadBuffer = 0x0A,
  kCodeReadBuffer = 0x0B,
  kCodeLoadTimer = 0x12,
  kCodeEnableTimer = 0x13,
  kCodeSuspendTimer = 0x14,
  kCodeRequestTimer = 0x15,
  kCodePauseTimer = 0x16,
  kCodeResumeTimer = 0x17,
  kCodeCheckDataLink = 0x20,
  kCodeSetBaudRate = 0x21,
  kCodeGoToLoader = 0x31,
  kCodeChecksum = 0x32,
  kCodeVoltage = 0x33,
  kCodeSerialNumber = 0x35,
  kCodeWireless = 0x36,
  kCodeConfigureTransport = 0x40,
  kCodeFInit = 0x41,
  kCodeLoadReceive = 0x42,
  kCodeLoadTransmit = 0x43,
  kCodeUpdateReceive = 0x48,
  kCodeUpdateTransmit = 0x49,
  kCodeReset = 0x60,  // + the reset mode
  kCodeStoreDataLink = 0x70,
  kCodeRestoreDataLink = 0x71,
  kCodeDisableDataLink = 0x72,
  kCodeReadDataLink = 0x73,
  kCodeConfigureProtocol = 0x80,
  kCodeInitDisplay = 0xA0,   // + the display
  kCodeWriteDisplay = 0xA2,  // + the display
};

}  // namespace qbx::driver
