#pragma once
// Results of the driver interface. Every export answers one of these as a 32-bit
// integer; the numbers are part of the interface and never change.
#include <cstdint>

namespace qbx::driver {

// [[nodiscard]]: a dropped result is a fault unless the caller says why it may go.
enum [[nodiscard]] DriverStatus : std::int32_t {
  kSuccess = 0,
  // No acknowledgement or answer within the time-out and the attempts; also the
  // answer of an open that handed the adapter to the firmware updater.
  kNoAnswer = 1,
  kBadLinkType = 2,
  kBadBaudArguments = 3,  // serial SetBaudRate: host index or adapter code out of range
  kBadIdentifierWidth = 4,
  kBadLength = 5,
  kNotMailBoxRecord = 6,  // not a record of this link, or its number above 15
  kMailBoxNotLoaded = 9,
  kNoMailBox = 10,  // the adapter gave no mailbox for a load
  kBadTimerPeriod = 12,
  kBadHostBaudIndex = 16,  // serial open
  kTransportObjects = 17,  // transport: synchronisation objects, port or its settings
  kAdapterRemoved = 19,    // USB adapter unplugged
  kAsyncSlotFailed = 20,   // serial: the asynchronous slot could not be taken
  kMailBoxChained = 24,
  kBadKind = 27,
  kWaitFailed = 28,    // serial: an unexpected wait result
  kBufferOffset = 29,  // adapter-buffer offset at or beyond its size
  kBufferRange = 30,   // adapter-buffer range ends beyond its size
  kNoResources = 31,   // memory or synchronisation objects; also a ninth link
  kNoLinkState = 32,
  kBadHandle = 33,
  kNullHandlePointer = 34,
  kPortClash = 35,  // the port is open with other settings
  kNotAvailable = 37,
  kBaudChangeUnanswered = 42,
  kBadDisplay = 47,
  kBadResetMode = 49,
  kNoDataLinkStatus = 50,
  kBadFInitKind = 52,
  kSerialNumberRefused = 53,
  kBadLinkValue = 54,
};

}  // namespace qbx::driver
