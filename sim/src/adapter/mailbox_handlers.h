#pragma once
// The adapter's mailboxes at work: loads, unloads, updates and queries, the
// transmissions of transmit mailboxes onto the vehicle bus with their 0x22/0x21
// reports; what receive mailboxes take is in mailbox_delivery.h.
#include <cstdint>

#include "engine_ops.h"
#include "qbx/sim/vehicle_bus.h"

namespace qbx::sim {

// 0x04 (query), 0x06/0x07, 0x42/0x43, 0x48/0x49.
void AddMailboxHandlers(HandlerTable& table);

// A message the adapter did not send: the frames of its transport sessions go
// to its transport layer, the others to its receive mailboxes.
void DeliverFromBus(EngineOps& ops, const BusMessage& message);

// A data-link initialisation ends the mailboxes of its tables, except those
// that parameter byte 5 keeps (0x10 receive, 0x20 transmit), as the driver
// does with its records. Ext CAN types also end the standard ones of their
// channel, since the driver clears those too.
void EndMailboxesForInit(EngineOps& ops, std::uint8_t linkType, std::uint8_t keepBits);

}  // namespace qbx::sim
