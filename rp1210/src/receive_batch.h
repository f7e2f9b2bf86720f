#pragma once
// Queueing an accepted message into a client's ring.
//
// On a driver's dispatcher (a thread with a platform deferral batch open) the
// messages of a batch are held back per client on the dispatching thread and
// go into the client's ring under one hold of its receive lock when the batch
// ends, followed by one wake of its reader: a reader that takes message after
// message then meets the dispatcher on the lock once a batch, not once a
// message. Elsewhere (echo copies on other threads, the serial transports) a
// message goes into the ring at once.
#include <cstdint>
#include <span>

namespace qbx::rp1210 {

struct ClientRecord;

// echoByte: -1 for none, else the byte put after the timestamp;
// kEchoByClient: the client's echo switch, read under its receive lock when
// the message enters its ring, decides (0 when on, none when off).
inline constexpr int kEchoByClient = -2;

// Queues message (timestamp first, no echo byte) for a pinned client whose
// filters accepted it. True when it went at once into the empty queue of a
// client with a window, which the caller then tells (after letting go of its
// pins); a held-back message's batch tells the window itself.
bool QueueForClient(ClientRecord& client, std::span<const std::uint8_t> message, int echoByte);

// The tick of a received message's arrival. On a dispatcher, one reading of
// the clock per batch serves every message of it (they came in one read of
// the adapter, and the batch ends within a few frames' decoding); elsewhere
// the clock now.
std::uint32_t ArrivalTick();

}  // namespace qbx::rp1210
