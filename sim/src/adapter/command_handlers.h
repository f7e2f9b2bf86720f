#pragma once
// The adapter's answer to each command code, as a table of handlers. A handler
// reads the command, changes the adapter state and fills a Reply; the engine
// then sends the reply (bent by any scripted deviation). Later features add or
// replace handlers in the table.
#include "engine_ops.h"

namespace qbx::sim {

// Handlers for the commands of the driver core: acknowledgement rules, queries,
// timer, buffer, mailbox numbers, data-link bookkeeping, resets.
void AddCoreHandlers(HandlerTable& table);

// Codes with no handler get a plain acknowledgement (type 0x80) or nothing (0xC0).
void DefaultHandler(EngineOps& ops, const Frame& command, Reply& reply);

}  // namespace qbx::sim
