#pragma once
// Process-wide event counters: what a library loses or waits for where no
// caller sees it (a receive ring that refused a frame, a reader that waited
// for room), kept in the one platform layer of the process so that a test or
// a measuring program can read them whichever library instance counted.
#include <atomic>
#include <cstdint>
#include <string>

namespace qbx::plat {

// The counter of that name, made at first use and kept for the process's
// life (the reference stays valid; count on it from any thread).
std::atomic<std::uint64_t>& ProcessCounter(const std::string& name);
// Its value; 0 for a counter never made.
std::uint64_t ReadProcessCounter(const std::string& name);

// Names used by the libraries.
inline constexpr const char* kUsbRingDrops = "usb.receive.ring-drops";
inline constexpr const char* kUsbRingWaits = "usb.receive.ring-waits";
inline constexpr const char* kClientQueueDrops = "rp1210.receive.queue-drops";
inline constexpr const char* kClientRoomWaits = "rp1210.receive.room-waits";

}  // namespace qbx::plat
