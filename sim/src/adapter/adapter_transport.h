#pragma once
// The adapter's own J1939 transport layer on its CAN channels: transmit
// mailboxes of kinds 2, 4 and 6 send their long messages as sessions, and
// receive mailboxes of kinds 2, 4 and 6 get the whole messages that sessions
// brought (rules in adapter_engine.h).
#include <cstdint>

#include "engine_ops.h"
#include "qbx/sim/mailbox.h"
#include "qbx/sim/vehicle_bus.h"

namespace qbx::sim {

// Starts the session of a transmit mailbox's message (transportKind set by
// the mailbox's kind). Its end reports 0x22 or a data-link event and frees a
// one-shot mailbox.
void StartTransportTransmission(EngineOps& ops, int pool, std::uint8_t number, std::uint64_t serial,
                                const MailboxSetup& setup, BusMessage message);
// Ends the session of a transmit mailbox that goes away (an Abort in
// connection mode); no report follows.
void CancelTransportTransmission(EngineOps& ops, std::uint8_t linkType, std::uint64_t serial);
// A frame from the bus: true when it belongs to a session the adapter takes
// part in, or starts one.
bool TakeTransportFrame(EngineOps& ops, const BusMessage& frame);

}  // namespace qbx::sim
