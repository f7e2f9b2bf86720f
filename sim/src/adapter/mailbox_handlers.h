#pragma once
// The adapter's mailboxes at work: loads, unloads, updates and queries, the
// transmissions of transmit mailboxes onto the vehicle bus with their 0x22/0x21
// reports, and the acceptance of bus messages by receive mailboxes (0x04).
#include <cstdint>

#include "command_handlers.h"
#include "qbx/sim/vehicle_bus.h"

namespace qbx::sim {

// 0x04 (query), 0x06/0x07, 0x42/0x43, 0x48/0x49.
void AddMailboxHandlers(HandlerTable& table);

// A message the adapter did not send: the frames of its transport sessions go
// to its transport layer, the others to its receive mailboxes.
void DeliverFromBus(EngineOps& ops, const BusMessage& message);
// A whole message the adapter's transport layer put together (transportKind 2
// or 4), offered to its transport receive mailboxes.
void DeliverReassembled(EngineOps& ops, const BusMessage& message);

// A link type that sends and receives (initialised, unless the configuration
// does not ask for it), and one in transport mode.
bool LinkUp(EngineOps& ops, std::uint8_t linkType);
bool InTransportMode(EngineOps& ops, std::uint8_t linkType);
// The adapter frees a one-shot transmit mailbox by itself (0x21 when asked).
void ReleaseTransmitMailbox(EngineOps& ops, int pool, std::uint8_t number);

// A data-link initialisation ends the mailboxes of its tables, except those
// that parameter byte 5 keeps (0x10 receive, 0x20 transmit), as the driver
// does with its records. Ext CAN types also end the standard ones of their
// channel, since the driver clears those too.
void EndMailboxesForInit(EngineOps& ops, std::uint8_t linkType, std::uint8_t keepBits);

// A data-link event (0x01) naming a transmit mailbox; Ext types carry a fourth
// byte so that the driver sees it as naming the record on every transport.
std::vector<std::uint8_t> LinkEventData(std::uint8_t linkType, std::uint8_t eventCode,
                                        std::optional<std::uint8_t> mailbox);

}  // namespace qbx::sim
