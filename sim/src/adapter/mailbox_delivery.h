#pragma once
// What the adapter's mailboxes deliver: bus messages taken by receive
// mailboxes (0x04 to the PC, held while a query is open), the release of
// one-shot transmit mailboxes (0x21) and the data-link events that name one.
// Both the mailbox commands and the adapter's transport layer end here.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine_ops.h"
#include "qbx/sim/vehicle_bus.h"

namespace qbx::sim {

// A message the receive mailboxes of its network's link types may take (a
// single frame, or a whole message of the adapter's transport sessions).
void OfferToMailboxes(EngineOps& ops, const BusMessage& message);

// A link type that sends and receives (initialised, unless the configuration
// does not ask for it), and one in transport mode.
bool LinkUp(EngineOps& ops, std::uint8_t linkType);
bool InTransportMode(EngineOps& ops, std::uint8_t linkType);
// The adapter frees a one-shot transmit mailbox by itself (0x21 when asked).
void ReleaseTransmitMailbox(EngineOps& ops, int pool, std::uint8_t number);

// A data-link event (0x01) naming a transmit mailbox; Ext types carry a fourth
// byte so that the driver sees it as naming the record on every transport.
std::vector<std::uint8_t> LinkEventData(std::uint8_t linkType, std::uint8_t eventCode,
                                        std::optional<std::uint8_t> mailbox);

}  // namespace qbx::sim
